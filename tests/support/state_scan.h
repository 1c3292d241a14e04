// The source scan behind the state tests: it reads one source file and finds
// every namespace-scope or static variable whose value can change, and every
// record defined through one of the registering forms (PROGRAM_STATE(Type,
// name), or a form with a third, quoted argument such as a reason). Each
// finding carries its line, so that a failure names file and line.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct ScannedStatement {
    std::string text;   // the statement squeezed to single blanks, literals emptied
    int line;           // where it starts, from 1
};

struct RegisteredRecord {
    std::string form;   // the macro's name
    std::string name;   // the record's
    int line;
};

struct StateScan {
    std::vector<RegisteredRecord> registered;   // records defined through one of the forms
    std::vector<ScannedStatement> loose;        // every other variable that is not constant
};

// `forms` are the macro names that define a record; any other statement that
// defines a mutable variable is loose.
StateScan scanForState(const std::string& source, const std::vector<std::string>& forms);

// The names of the records of `form` in a scan.
std::vector<std::string> namesOf(const StateScan& scan, const std::string& form);

}  // namespace testsupport

// The file-error report of a door and of the rebuild: a failing file
// operation shown to the sysop and the caller (QVXTEXT records, the error
// line), put in the caller log, and the door ended when no handle is left.
#pragma once

// Installs the report into the retrying file operations (files/file_retry.h).
void installFileErrorReport();

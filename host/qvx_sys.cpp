// Reading and writing back QUORVEX.SYS.
#include "host/qvx_sys.h"

QvxSys qvxSys;

void readQvxSys() {}
void readQvxSysFrom(const char*) {}
int writeQvxSys() { return -1; }
bool switchOn(const std::uint8_t* field) { return field[0] == '-' && field[1] == '1'; }
std::int32_t minutesLeftForHost() { return 0; }

void resetQvxSysState() { qvxSys = QvxSys{}; }

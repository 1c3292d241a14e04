#include "host/qvx_sys.h"

QvxSys qvxSys;

void resetQvxSysState() { qvxSys = QvxSys{}; }

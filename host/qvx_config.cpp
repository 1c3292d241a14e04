#include "host/qvx_config.h"

QvxConfig qvxConfig;

void resetQvxConfigState() { qvxConfig = QvxConfig{}; }

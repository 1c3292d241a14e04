// Reading and updating USERS.SYS.
#include "host/users_sys.h"

UsersSysState usersSys;
DoorUser doorUser;

const std::uint8_t CONF_BITMAP_FILE_ORDER[CONF_BITMAPS] = {1, 2, 0, 3, 4, 5, 6};

int readUsersSys(std::uint16_t) { return -1; }
int readUsersSysFrom(const char*, std::uint16_t) { return -1; }
void updateUsersSys() {}
void decodeUsersSysHeader(const std::uint8_t*, UsersSysHeader&) {}
void encodeUsersSysHeader(const UsersSysHeader&, std::uint8_t*) {}
void decodeUsersSysRecord(const std::uint8_t*, UsersSysRecord&) {}
void encodeUsersSysRecord(const UsersSysRecord&, std::uint8_t*) {}
std::uint32_t usersSysSectionBytes(const UsersSysHeader&) { return 0; }

void resetUsersSysState() {
    usersSys = UsersSysState{};
    doorUser = DoorUser{};
}

#include "linux/descriptors.h"

#include <fcntl.h>

bool ClearNonBlocking(int Fd) {
    int Flags = fcntl(Fd, F_GETFL);
    return Flags >= 0 && fcntl(Fd, F_SETFL, Flags & ~O_NONBLOCK) == 0;
}

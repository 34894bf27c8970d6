#include "linux/descriptors.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

bool ClearNonBlocking(int Fd) {
    int Flags = fcntl(Fd, F_GETFL);
    return Flags >= 0 && fcntl(Fd, F_SETFL, Flags & ~O_NONBLOCK) == 0;
}

static bool Closed[3] = {false, false, false};

bool StandardDescriptorWasClosed(int Fd) { return Fd >= 0 && Fd <= 2 && Closed[Fd]; }

void GuardStandardDescriptors() {
    for (int Fd = 0; Fd <= 2; Fd++) {
        if (fcntl(Fd, F_GETFD) >= 0) continue;
        Closed[Fd] = true;
        // open gives the lowest free number, which is Fd itself while the ones below it are open.
        int Opened = open("/dev/null", Fd == 0 ? O_RDONLY : O_WRONLY);
        if (Opened != Fd) _exit(2);  // no safe way to go on: a drive could become the screen
    }
}

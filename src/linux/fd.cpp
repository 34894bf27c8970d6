#include "linux/fd.h"

#include <errno.h>
#include <unistd.h>

UniqueFd& UniqueFd::operator=(UniqueFd&& Other) noexcept {
    if (this != &Other) Reset(Other.Release());
    return *this;
}

int UniqueFd::Release() {
    int Was = Fd;
    Fd = -1;
    return Was;
}

void UniqueFd::Reset(int Other) {
    // errno stays as it was: a caller that reports an earlier failure must not see the close's.
    int Saved = errno;
    if (Fd >= 0 && Fd != Other) close(Fd);
    Fd = Other;
    errno = Saved;
}

bool UniqueFd::Close() {
    int Was = Release();
    if (Was < 0) return true;
    return close(Was) == 0 || errno == EINTR;
}

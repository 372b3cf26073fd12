#include "system/free_descriptors.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/resource.h>

namespace programmateur {

int freeDescriptors(int enough) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return enough;
    // The numbers in use are mostly the lowest: the walk ends soon after them even under a high limit.
    int free = 0;
    for (rlim_t fd = 0; fd < limit.rlim_cur && free < enough; ++fd)
        if (::fcntl(static_cast<int>(fd), F_GETFD) == -1 && errno == EBADF)
            ++free;
    return free;
}

} // namespace programmateur

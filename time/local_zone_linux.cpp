#include "time/local_zone.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace programmateur {

namespace {

// What tells one version of the zone file from another: a file put in its place or a new link target
// has another inode, a file rewritten in place another modification time or size.
struct TFileStamp {
    bool Exists = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    std::int64_t ModifiedNs = 0;
    std::int64_t ChangedNs = 0;

    bool operator==(const TFileStamp &) const = default;
};

TFileStamp StampOf(const std::string &path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return {};
    const auto ns = [](const timespec &time) {
        return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
    };
    return {true, status.st_dev, status.st_ino, status.st_size, ns(status.st_mtim), ns(status.st_ctim)};
}

std::optional<std::string> Variable(const char *name) {
    const char *value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

bool Same(const std::optional<std::string> &known, const char *now) {
    return known ? now && *known == now : !now;
}

// The file the C library reads the zone from for these values of TZ and TZDIR, as glibc finds it. A rule
// such as "CET-1CEST,M3.5.0,M10.5.0/3" names no file; its path then never exists, and nothing is followed.
std::string ZoneFile(const std::optional<std::string> &tz, const std::optional<std::string> &tzdir) {
    if (!tz)
        return "/etc/localtime";
    // An empty TZ means UTC.
    std::string_view name = tz->empty() ? std::string_view("Universal") : std::string_view(*tz);
    if (name.front() == ':')
        name.remove_prefix(1);
    if (!name.empty() && name.front() == '/')
        return std::string(name);
    const std::string dir = tzdir && !tzdir->empty() ? *tzdir : "/usr/share/zoneinfo";
    return dir + '/' + std::string(name);
}

// glibc loads the zone again only when TZ differs from its last value, or, for the same file name, when
// the file's inode or modification second changed. A passing zone without a file makes the next load
// read the file whatever its stamp, then TZ is put back as it was.
void LoadZoneAgain(const std::optional<std::string> &tz) {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    if (tz)
        ::setenv("TZ", tz->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

struct TFollowedZone {
    bool Started = false;
    std::optional<std::string> Tz;
    std::optional<std::string> TzDir;
    std::string File;
    TFileStamp Stamp;
};

} // namespace

bool FollowLocalZone() {
    static TFollowedZone zone;
    if (zone.Started && Same(zone.Tz, std::getenv("TZ")) && Same(zone.TzDir, std::getenv("TZDIR"))) {
        const TFileStamp stamp = StampOf(zone.File);
        if (stamp == zone.Stamp)
            return false;
        zone.Stamp = stamp;
    } else {
        const bool first = !zone.Started;
        zone.Started = true;
        zone.Tz = Variable("TZ");
        zone.TzDir = Variable("TZDIR");
        zone.File = ZoneFile(zone.Tz, zone.TzDir);
        zone.Stamp = StampOf(zone.File);
        if (first)
            return false;
    }
    // Stamped before the load: a change during the load is seen at the next call.
    LoadZoneAgain(zone.Tz);
    return true;
}

std::tm LocalCalendarTime(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

} // namespace programmateur

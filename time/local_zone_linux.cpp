#include "time/local_zone.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace programmateur {

namespace {

// What tells one version of the zone file from another: a file put in its place or a new link target
// has another inode, a file rewritten in place another modification time or size.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;

    bool operator==(const FileStamp &) const = default;
};

FileStamp stampOf(const std::string &path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return {};
    const auto ns = [](const timespec &time) {
        return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
    };
    return {true, status.st_dev, status.st_ino, status.st_size, ns(status.st_mtim), ns(status.st_ctim)};
}

std::optional<std::string> variable(const char *name) {
    const char *value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

bool same(const std::optional<std::string> &known, const char *now) {
    return known ? now && *known == now : !now;
}

// The file the C library reads the zone from for these values of TZ and TZDIR, as glibc finds it. A rule
// such as "CET-1CEST,M3.5.0,M10.5.0/3" names no file; its path then never exists, and nothing is followed.
std::string zoneFile(const std::optional<std::string> &tz, const std::optional<std::string> &tzdir) {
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

// The value of TZ that gives the zone the C library reads where TZ is unset.
constexpr std::string_view UnsetTz = ":/etc/localtime";

// The environment's entry for TZ, "TZ=" and the value, once the zone has put it there. Its value is
// rewritten in place. An entry too small for a value is followed by a larger one, and every entry stays
// allocated as long as the zone: a thread may still be reading one that the environment held. The last
// byte of an entry is never written, so that a thread reading the value while it is rewritten still
// finds its end within the entry.
class TzEntry {
public:
    bool inEnvironment() const {
        return !entries_.empty() && std::getenv("TZ") == entries_.back().data() + 3;
    }

    // Makes TZ hold value through this entry.
    void put(std::string_view value) {
        if (entries_.empty() || entries_.back().size() < value.size() + 4) {
            entries_.emplace_back(std::max<std::size_t>(value.size() + 4, 64), '\0');
            std::memcpy(entries_.back().data(), "TZ=", 3);
        }
        write(value);
        if (!inEnvironment())
            ::putenv(entries_.back().data());
    }

    // Changes the value of TZ in place: to one no longer than the longest given to put(), or to a short rule.
    void write(std::string_view value) {
        char *text = entries_.back().data() + 3;
        std::memcpy(text, value.data(), value.size());
        text[value.size()] = '\0';
    }

    // Puts TZ back as it was found, unset or tz, where the environment still holds this entry.
    void restore(const std::optional<std::string> &tz) {
        if (!inEnvironment())
            return;
        if (tz)
            ::setenv("TZ", tz->c_str(), 1);
        else
            ::unsetenv("TZ");
    }

private:
    std::vector<std::vector<char>> entries_;
};

} // namespace

struct LocalZone::State {
    // TZ as found before the zone's own entry took its place, and TZDIR.
    std::optional<std::string> tz;
    std::optional<std::string> tzDir;
    std::string file;
    FileStamp stamp;
    TzEntry entry;

    // Makes the C library load the zone again. glibc does so only when TZ differs from its last value,
    // or, for the same file name, when the file's inode or modification second changed; a passing zone
    // without a file makes the next load read the file whatever its stamp.
    void loadAgain(const std::optional<std::string> &variable) {
        const std::string_view value = variable ? std::string_view(*variable) : UnsetTz;
        entry.put(value);
        entry.write("UTC0");
        ::tzset();
        entry.write(value);
        ::tzset();
    }
};

LocalZone::LocalZone() : state_(std::make_unique<State>()) {
    // The C library may have loaded a zone before: it looks again as far as it does by itself (TZ
    // changed, or another file where TZ is unset), so that conversions start from the zone noted here.
    ::tzset();
    state_->tz = variable("TZ");
    state_->tzDir = variable("TZDIR");
    state_->file = zoneFile(state_->tz, state_->tzDir);
    state_->stamp = stampOf(state_->file);
}

LocalZone::~LocalZone() {
    state_->entry.restore(state_->tz);
}

bool LocalZone::refresh() noexcept {
    try {
        State &zone = *state_;
        // While the zone's own entry is in the environment, TZ is as it was found.
        const bool tzSame = zone.entry.inEnvironment() || same(zone.tz, std::getenv("TZ"));
        if (tzSame && same(zone.tzDir, std::getenv("TZDIR"))) {
            // Stamped before the load: a change during the load is seen at the next refresh.
            const FileStamp stamp = stampOf(zone.file);
            if (stamp == zone.stamp)
                return false;
            {
                const std::lock_guard lock(mutex_);
                zone.loadAgain(zone.tz);
            }
            zone.stamp = stamp;
            return true;
        }
        std::optional<std::string> tz = tzSame ? zone.tz : variable("TZ");
        std::optional<std::string> tzDir = variable("TZDIR");
        std::string file = zoneFile(tz, tzDir);
        const FileStamp stamp = stampOf(file);
        {
            const std::lock_guard lock(mutex_);
            zone.loadAgain(tz);
        }
        zone.tz = std::move(tz);
        zone.tzDir = std::move(tzDir);
        zone.file = std::move(file);
        zone.stamp = stamp;
        return true;
    } catch (...) {
        return false;
    }
}

std::tm LocalZone::localCalendarTime(std::time_t t) const {
    std::tm local{};
    const std::lock_guard lock(mutex_);
    localtime_r(&t, &local);
    return local;
}

} // namespace programmateur

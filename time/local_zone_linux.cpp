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

// The value of TZ that gives the zone the C library reads where TZ is unset.
constexpr std::string_view UnsetTz = ":/etc/localtime";

// The environment's entry for TZ, "TZ=" and the value, once the zone has put it there. Its value is
// rewritten in place. An entry too small for a value is followed by a larger one, and every entry stays
// allocated as long as the zone: a thread may still be reading one that the environment held. The last
// byte of an entry is never written, so that a thread reading the value while it is rewritten still
// finds its end within the entry.
class TTzEntry {
public:
    bool InEnvironment() const {
        return !entries_.empty() && std::getenv("TZ") == entries_.back().data() + 3;
    }

    // Makes TZ hold value through this entry.
    void Put(std::string_view value) {
        if (entries_.empty() || entries_.back().size() < value.size() + 4) {
            entries_.emplace_back(std::max<std::size_t>(value.size() + 4, 64), '\0');
            std::memcpy(entries_.back().data(), "TZ=", 3);
        }
        Write(value);
        if (!InEnvironment())
            ::putenv(entries_.back().data());
    }

    // Changes the value of TZ in place: to one no longer than the longest given to Put, or to a short rule.
    void Write(std::string_view value) {
        char *text = entries_.back().data() + 3;
        std::memcpy(text, value.data(), value.size());
        text[value.size()] = '\0';
    }

    // Puts TZ back as it was found, unset or tz, where the environment still holds this entry.
    void Restore(const std::optional<std::string> &tz) {
        if (!InEnvironment())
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

struct TLocalZone::TState {
    // TZ as found before the zone's own entry took its place, and TZDIR.
    std::optional<std::string> Tz;
    std::optional<std::string> TzDir;
    std::string File;
    TFileStamp Stamp;
    TTzEntry Entry;

    // Makes the C library load the zone again. glibc does so only when TZ differs from its last value,
    // or, for the same file name, when the file's inode or modification second changed; a passing zone
    // without a file makes the next load read the file whatever its stamp.
    void LoadAgain(const std::optional<std::string> &tz) {
        const std::string_view value = tz ? std::string_view(*tz) : UnsetTz;
        Entry.Put(value);
        Entry.Write("UTC0");
        ::tzset();
        Entry.Write(value);
        ::tzset();
    }
};

TLocalZone::TLocalZone() : state_(std::make_unique<TState>()) {
    // The C library may have loaded a zone before: it looks again as far as it does by itself (TZ
    // changed, or another file where TZ is unset), so that conversions start from the zone noted here.
    ::tzset();
    state_->Tz = Variable("TZ");
    state_->TzDir = Variable("TZDIR");
    state_->File = ZoneFile(state_->Tz, state_->TzDir);
    state_->Stamp = StampOf(state_->File);
}

TLocalZone::~TLocalZone() {
    state_->Entry.Restore(state_->Tz);
}

bool TLocalZone::Refresh() noexcept {
    try {
        TState &zone = *state_;
        // While the zone's own entry is in the environment, TZ is as it was found.
        const bool tzSame = zone.Entry.InEnvironment() || Same(zone.Tz, std::getenv("TZ"));
        if (tzSame && Same(zone.TzDir, std::getenv("TZDIR"))) {
            // Stamped before the load: a change during the load is seen at the next refresh.
            const TFileStamp stamp = StampOf(zone.File);
            if (stamp == zone.Stamp)
                return false;
            {
                const std::lock_guard lock(mutex_);
                zone.LoadAgain(zone.Tz);
            }
            zone.Stamp = stamp;
            return true;
        }
        std::optional<std::string> tz = tzSame ? zone.Tz : Variable("TZ");
        std::optional<std::string> tzDir = Variable("TZDIR");
        std::string file = ZoneFile(tz, tzDir);
        const TFileStamp stamp = StampOf(file);
        {
            const std::lock_guard lock(mutex_);
            zone.LoadAgain(tz);
        }
        zone.Tz = std::move(tz);
        zone.TzDir = std::move(tzDir);
        zone.File = std::move(file);
        zone.Stamp = stamp;
        return true;
    } catch (...) {
        return false;
    }
}

std::tm TLocalZone::LocalCalendarTime(std::time_t t) const {
    std::tm local{};
    const std::lock_guard lock(mutex_);
    localtime_r(&t, &local);
    return local;
}

} // namespace programmateur

#include "time/local_zone.h"

#include <cwchar>

#include <windows.h>

namespace programmateur {

// The zone as the system gives it, with the user's choice to follow daylight saving or not, and the
// rules of one year of it, those of the last year a time was converted in.
struct LocalZone::State {
    DYNAMIC_TIME_ZONE_INFORMATION zone{};
    WORD rulesYear = 0;
    TIME_ZONE_INFORMATION rules{};
};

namespace {

DYNAMIC_TIME_ZONE_INFORMATION systemZone() {
    DYNAMIC_TIME_ZONE_INFORMATION zone{};
    if (GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID)
        zone = {};
    return zone;
}

bool sameTime(const SYSTEMTIME &a, const SYSTEMTIME &b) {
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDayOfWeek == b.wDayOfWeek && a.wDay == b.wDay &&
           a.wHour == b.wHour && a.wMinute == b.wMinute && a.wSecond == b.wSecond &&
           a.wMilliseconds == b.wMilliseconds;
}

bool sameZone(const DYNAMIC_TIME_ZONE_INFORMATION &a, const DYNAMIC_TIME_ZONE_INFORMATION &b) {
    return a.Bias == b.Bias && a.StandardBias == b.StandardBias && a.DaylightBias == b.DaylightBias &&
           sameTime(a.StandardDate, b.StandardDate) && sameTime(a.DaylightDate, b.DaylightDate) &&
           std::wcsncmp(a.TimeZoneKeyName, b.TimeZoneKeyName, 128) == 0 &&
           std::wcsncmp(a.StandardName, b.StandardName, 32) == 0 &&
           a.DynamicDaylightTimeDisabled == b.DynamicDaylightTimeDisabled;
}

// The rules the zone applies in a year: where the rules changed over the years (daylight saving moved in
// 2007 in the United States), those of that year. A user who turned daylight saving off gets the
// zone's standard time all year.
TIME_ZONE_INFORMATION rulesOfYear(const DYNAMIC_TIME_ZONE_INFORMATION &zone, WORD year) {
    TIME_ZONE_INFORMATION rules{};
    DYNAMIC_TIME_ZONE_INFORMATION asked = zone;
    if (zone.DynamicDaylightTimeDisabled || !GetTimeZoneInformationForYear(year, &asked, &rules)) {
        rules.Bias = zone.Bias;
        std::wcsncpy(rules.StandardName, zone.StandardName, 32);
        rules.StandardDate = zone.StandardDate;
        rules.StandardBias = zone.StandardBias;
        std::wcsncpy(rules.DaylightName, zone.DaylightName, 32);
        rules.DaylightDate = zone.DaylightDate;
        rules.DaylightBias = zone.DaylightBias;
    }
    return rules;
}

int dayOfYear(const SYSTEMTIME &date) {
    constexpr int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int year = date.wYear;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return before[date.wMonth - 1] + date.wDay - 1 + (leap && date.wMonth > 2 ? 1 : 0);
}

} // namespace

LocalZone::LocalZone() : state_(std::make_unique<State>()) {
    state_->zone = systemZone();
}

LocalZone::~LocalZone() = default;

// The system gives its zone as it is at each call: a zone or daylight-saving choice that the user changes
// in the settings is seen at the next refresh.
bool LocalZone::refresh() noexcept {
    const DYNAMIC_TIME_ZONE_INFORMATION zone = systemZone();
    const std::lock_guard lock(mutex_);
    if (sameZone(zone, state_->zone))
        return false;
    state_->zone = zone;
    state_->rulesYear = 0;
    return true;
}

// By the year's rules of the zone and SystemTimeToTzSpecificLocalTime, which every Windows since Vista
// has; SystemTimeToTzSpecificLocalTimeEx, which does the same in one call, is missing where the tests
// run.
std::tm LocalZone::localCalendarTime(std::time_t t) const {
    // Windows counts 100 ns from 1601-01-01 UTC.
    constexpr long long SecondsFrom1601 = 11'644'473'600LL;
    const unsigned long long ticks = static_cast<unsigned long long>(t + SecondsFrom1601) * 10'000'000ULL;
    FILETIME file{static_cast<DWORD>(ticks & 0xFFFFFFFFULL), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    std::tm result{};
    if (t < -SecondsFrom1601 || !FileTimeToSystemTime(&file, &utc))
        return result;
    bool daylight = false;
    {
        const std::lock_guard lock(mutex_);
        if (state_->rulesYear != utc.wYear) {
            state_->rules = rulesOfYear(state_->zone, utc.wYear);
            state_->rulesYear = utc.wYear;
        }
        if (!SystemTimeToTzSpecificLocalTime(&state_->rules, &utc, &local))
            local = utc;
        FILETIME localFile{};
        ULARGE_INTEGER localTicks{};
        if (SystemTimeToFileTime(&local, &localFile)) {
            localTicks.LowPart = localFile.dwLowDateTime;
            localTicks.HighPart = localFile.dwHighDateTime;
            const long long offsetMinutes =
                (static_cast<long long>(localTicks.QuadPart) - static_cast<long long>(ticks)) / 600'000'000LL;
            daylight = state_->rules.DaylightDate.wMonth != 0 &&
                       offsetMinutes != -state_->rules.Bias - state_->rules.StandardBias;
        }
    }
    result.tm_year = local.wYear - 1900;
    result.tm_mon = local.wMonth - 1;
    result.tm_mday = local.wDay;
    result.tm_hour = local.wHour;
    result.tm_min = local.wMinute;
    result.tm_sec = local.wSecond;
    result.tm_wday = local.wDayOfWeek;
    result.tm_yday = dayOfYear(local);
    result.tm_isdst = daylight ? 1 : 0;
    return result;
}

} // namespace programmateur

#pragma once
// The analytics' process-wide settings object: the switches and user properties the facade
// sets before or after start, the application key, the launch options and origins every
// report carries, the crash reporter, and two maps kept on disk (digests of tracked device
// properties, and the cookies the report server sets).
//
// The facade on the main thread and the session queue both read and write it, so every
// field sits in one Fields record behind a mutex: snapshot() copies it, update() changes it
// under the lock. The application key is kept here and never logged.

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "analytics/TallyCrashReporting.h"
#include "analytics/TallyProtocolData.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/values/Value.h"

namespace tally {

class TallyGlobalVariableStorage final : public std::enable_shared_from_this<TallyGlobalVariableStorage> {
public:
    static constexpr const char* kPropertiesMapName = "tallyPropertiesData";
    static constexpr const char* kCookiesMapName = "tallyCkData";
    static constexpr const char* kOriginVersionKey = "tallyOriginVersion";
    static constexpr std::size_t kMaxOriginParameters = 10;
    static constexpr std::size_t kMaxCookies = 1000;
    // All keys and values together: the server may send each up to 32 KiB, and every report
    // carries the whole map.
    static constexpr std::size_t kMaxCookieBytes = 64 * 1024;

    // Byte order, as the bytes' own; spelled out because GCC 12 warns of a bound past any
    // object in the standard comparison of byte vectors it inlines.
    struct DataLess {
        bool operator()(const pf::Data& a, const pf::Data& b) const {
            const std::size_t common = std::min(a.size(), b.size());
            const int order = common ? std::memcmp(a.data(), b.data(), common) : 0;
            return order < 0 || (order == 0 && a.size() < b.size());
        }
    };
    using CookieMap = std::map<pf::Data, pf::Data, DataLess>;

    struct Fields {
        bool sessionReportsOnCloseEnabled = true;
        bool sessionReportsOnPauseEnabled = true;
        bool backgroundSessionEnabled = false;
        bool crashReportingEnabled = false;
        bool eventLoggingEnabled = true;
        bool startSessionCalled = false;
        bool optOutSessionPending = false;
        std::string apiKey;
        std::int32_t pauseSecondsBeforeStartingNewSession = 10;
        TallyDate pauseTime;
        TallyDate lastPageViewDate;
        std::string appVersion;  // the main bundle's build until set
        std::optional<std::string> userID;
        std::int32_t age = -1;
        std::optional<std::string> gender;
        // Key to values, in the map's order.
        std::map<std::string, std::vector<std::string>> launchOptions;
        // Name and parameters (the version among them), oldest first.
        std::vector<std::pair<std::string, std::map<std::string, std::string>>> originSets;
        std::shared_ptr<TallyCrashReporting> tallyCrashReporter;
    };

    // The current settings object; made on first use and after each cleanup().
    static std::shared_ptr<TallyGlobalVariableStorage> sharedInstance();
    static void cleanup();

    TallyGlobalVariableStorage();
    TallyGlobalVariableStorage(const TallyGlobalVariableStorage&) = delete;
    TallyGlobalVariableStorage& operator=(const TallyGlobalVariableStorage&) = delete;

    Fields snapshot() const;
    void update(const std::function<void(Fields&)>& change);

    // Sets startSessionCalled and answers whether this call was the one that set it.
    bool markStartSessionCalled();
    bool crashReportingEnabled() const;
    void setCrashReportingEnabled(bool enabled);

    // Keeps the key without its spaces, then loads both persistent maps for it.
    void setApiKey(const std::string& key);
    std::string apiKey() const;

    // Paths of the two maps for the current key; an absent file is created holding an
    // empty map.
    std::string persistentGlobalsFilePath();
    std::string persistentCookiesFilePath();
    // A map whose file could not be read when the key was set is read first, and its file
    // left as it is while that still fails.
    void savePersistentGlobalsToDisk();
    // Removes the temporary files of the two maps' writes that the process's end cut short.
    // Only where no write of the maps can be under way: the session queue, their one writer
    // once the key is set, calls it at its set-up.
    void removeInterruptedMapWrites() const;

    // The change flag of a device or session property: 0 untracked, 1 new or changed
    // (and remembered), 2 unchanged since last remembered.
    std::uint8_t updateIfTrackedAndChangedPropertyValue(const std::string& value, const std::string& key);

    CookieMap persistentCookiesMap() const;
    // Empty value: removes the key, true. Equal value, a new key on a full map, or a change
    // that would take the map past kMaxCookieBytes: false, and nothing changes.
    bool updateIfChangedCookieValue(const pf::Data& value, const pf::Data& key);
    // Sets a key the map lacks, within its bounds; a key it holds keeps its value, and a key
    // this object removed, or every key once it cleared the map, stays out. True when set.
    bool addCookieIfAbsent(const pf::Data& value, const pf::Data& key);
    void clearCookies();

    void recordOrigin(const std::string& name, const std::string& version,
                      const std::map<std::string, std::string>& parameters);

private:
    std::string mapFilePath(const std::string& name) const;
    std::string getPersistentFilePath(const std::string& name);
    void initPersistentMaps();
    // Reads the maps asked for into those held, keeping what they hold already; one whose
    // file could not be read stays marked unread.
    void readPersistentMaps(bool globals, bool cookies);
    // Under the lock.
    void noteRemovedCookie(const pf::Data& key);

    mutable std::mutex mutex_;
    Fields fields_;
    std::map<std::string, std::string> persistentGlobalsMap_;
    CookieMap persistentCookiesMap_;
    std::size_t persistentCookieBytes_ = 0;
    // The cookies this session's answers removed since the map was loaded: newer than a late
    // answer to an upload of an earlier session, or than the file when it is read late, neither
    // of which may bring them back. Past the map's own bounds the keys are no longer told
    // apart, and every removal counts as a clearing.
    std::set<pf::Data, DataLess> removedCookieKeys_;
    std::size_t removedCookieBytes_ = 0;
    bool cookiesCleared_ = false;
    // A map whose file could not be read is not saved until a read succeeds.
    bool globalsUnread_ = false;
    bool cookiesUnread_ = false;
};

} // namespace tally

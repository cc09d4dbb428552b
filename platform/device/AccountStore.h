#pragma once
// The device's accounts at social services, as far as an app may see them. On this machine
// nothing signs in: a test or the host fills the store (setAccounts) and decides whether the
// user grants the app access (setAccessGranted, true until set). Each account carries the
// OAuth token the service issued to it, with which the app signs requests on its behalf.
//
// requestAccessToAccountsWithType() answers on a global dispatch queue, as the platform
// does; callers hop to the main queue themselves. Thread-safe.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace pf {

enum class AccountType { Twitter, Facebook };

struct Account {
    std::string username;
    std::string token;
    std::string tokenSecret;
};

class AccountStore final {
public:
    static AccountStore& shared();

    AccountStore() = default;
    AccountStore(const AccountStore&) = delete;
    AccountStore& operator=(const AccountStore&) = delete;

    void requestAccessToAccountsWithType(AccountType type, std::function<void(bool granted)> completion);
    // Empty until access was granted.
    std::vector<Account> accountsWithAccountType(AccountType type) const;

    void setAccounts(AccountType type, std::vector<Account> accounts);
    void setAccessGranted(bool granted);

private:
    mutable std::mutex mutex_;
    std::vector<Account> twitter_;
    std::vector<Account> facebook_;
    bool grant_ = true;
    bool twitterGranted_ = false;
    bool facebookGranted_ = false;
};

} // namespace pf

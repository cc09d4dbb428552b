#pragma once
// Switches the process and the calling thread to a locale that writes numbers with a decimal
// comma (de_DE.UTF-8) for one scope, so tests can prove that number formatting ignores it.
// Uses the system's locale when installed, else compiles one from Debian's locales package
// into a private directory that LOCPATH points at.

#include <locale.h>

#include <string>

namespace pf::test {

class CommaLocale final {
public:
    CommaLocale();
    ~CommaLocale();
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    // Empty when the locale is in force (printf writes 1.5 as "1,50"); else why not.
    const std::string& failure() const { return failure_; }

private:
    std::string failure_;
    std::string dir_;
    locale_t locale_ = static_cast<locale_t>(nullptr);
    locale_t previous_ = static_cast<locale_t>(nullptr);
};

} // namespace pf::test

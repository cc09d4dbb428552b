/*
 * Puts a decimal comma into number formatting while the object lives, first through the global C
 * locale, then through the calling thread's own. Setup problems do not throw but leave a reason
 * that the test has to check.
 */
#include "tests/support/CommaLocale.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace pf::test {
namespace {
constexpr const char* kName = "de_DE.UTF-8";
}

CommaLocale::CommaLocale() {
    if (!std::setlocale(LC_NUMERIC, kName)) {
        char dirTemplate[] = "/tmp/trevlin-locale-XXXXXX";
        if (!::mkdtemp(dirTemplate)) {
            failure_ = "cannot make a locale directory";
            return;
        }
        dir_ = dirTemplate;
        // The command's result is ignored because the second setlocale decides. The output
        // directory bears the locale's name, under which glibc looks it up below LOCPATH.
        const std::string command = "localedef -i de_DE -f UTF-8 " + dir_ + "/" + kName + " >/dev/null 2>&1";
        (void)std::system(command.c_str());
        ::setenv("LOCPATH", dir_.c_str(), 1);
        if (!std::setlocale(LC_NUMERIC, kName)) {
            failure_ = "no de_DE locale: Debian's locales package is missing";
            return;
        }
    }
    // The thread's own locale too (glibc's newlocale leaks with LOCPATH set; duplocale does not).
    locale_ = ::duplocale(LC_GLOBAL_LOCALE);
    if (!locale_) {
        failure_ = "duplocale failed";
        return;
    }
    previous_ = ::uselocale(locale_);
    // Proves the effect instead of relying on the calls' results: 1.5 must come out as "1,50".
    char probe[16];
    std::snprintf(probe, sizeof probe, "%0.2f", 1.5);
    if (std::strcmp(probe, "1,50") != 0) failure_ = std::string("the locale writes 1.5 as ") + probe;
}

CommaLocale::~CommaLocale() {
    // The thread has to leave the locale before it is freed. After an early return in the
    // constructor both handles are still null and are skipped.
    if (previous_) ::uselocale(previous_);
    std::setlocale(LC_NUMERIC, "C");
    if (locale_) ::freelocale(locale_);
    if (!dir_.empty()) {
        ::unsetenv("LOCPATH");
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

} // namespace pf::test

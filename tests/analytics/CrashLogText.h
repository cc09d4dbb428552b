#pragma once
// The crash log as protoc decodes it: `protoc --decode=klcrash.CrashReport` with the schema
// runs on the message after the 8-byte header, and its text form is read into a tree of
// fields, so tests check our writer against an independent decoder.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tally::test {

struct CrashLogText {
    std::map<std::string, std::vector<std::string>> values;  // scalars; texts and bytes unescaped
    std::map<std::string, std::vector<CrashLogText>> messages;

    const std::string& value(const std::string& name) const;  // the first, or "" when absent
    const std::vector<CrashLogText>& all(const std::string& name) const;
    const CrashLogText* first(const std::string& name) const;

    // Decodes a log file; nothing when its header is wrong or protoc refuses the message.
    static std::optional<CrashLogText> decodeFile(const std::string& path);
};

// The lower-case hex form of bytes.
std::string hexOf(const std::string& bytes);

} // namespace tally::test

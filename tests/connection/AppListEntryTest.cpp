// Application entries viewing their texts in the list's shared bytes: the views outlive the
// list and the record they came from, and a text set later gets bytes of the entry's own
// without touching its other texts or a copy made before.
#include "Classes/connection/AppListEntry.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace trevlin {
namespace {

using Dict = pf::Dictionary;

// Two entries viewing a record made from a string that is gone when this returns.
std::vector<AppListEntry> entriesOfAGoneRecord() {
    auto bytes = std::make_unique<std::string>("Mail/Applications/Mail.app42Notes/Applications/Notes.app");
    const ListRecord record(*bytes);
    bytes.reset();
    const std::string_view text = record.text();
    AppListEntry::KnownTexts mail{};
    mail[AppListEntry::kNameAt] = text.substr(0, 4);
    mail[AppListEntry::kAppKeyAt] = text.substr(4, 22);
    mail[AppListEntry::kPIDAt] = text.substr(26, 2);
    mail[AppListEntry::kIsRunningAt] = "1";
    AppListEntry::KnownTexts notes{};
    notes[AppListEntry::kNameAt] = text.substr(28, 5);
    notes[AppListEntry::kAppKeyAt] = text.substr(33);
    std::vector<AppListEntry> list;
    list.emplace_back(record, mail);
    list.emplace_back(record, notes);
    return list;
}

TEST(AppListEntryTest, AnEntryKeepsItsTextsAfterTheListAndTheRecordThatMadeItAreGone) {
    auto list = std::make_unique<std::vector<AppListEntry>>(entriesOfAGoneRecord());
    const AppListEntry notes = (*list)[1];
    list.reset();
    EXPECT_EQ(notes.dictionary(), (Dict{{"Name", "Notes"}, {"AppKey", "/Applications/Notes.app"}}));
    EXPECT_EQ(notes.textForKey(AppListEntry::kAppKey), "/Applications/Notes.app");
    EXPECT_EQ(notes.objectForKey(AppListEntry::kPID), std::nullopt);
}

TEST(AppListEntryTest, ATextSetLaterKeepsTheOtherTextsAndLeavesEarlierCopiesAsTheyWere) {
    AppListEntry mail = entriesOfAGoneRecord()[0];
    const Dict made{{"Name", "Mail"}, {"AppKey", "/Applications/Mail.app"}, {"PID", "42"}, {"IsRunning", "1"}};
    ASSERT_EQ(mail.dictionary(), made);
    const AppListEntry before = mail;

    mail.setObject("16.0", AppListEntry::kVersion);
    const AppListEntry withVersion = mail;
    mail.setObject("Post", AppListEntry::kName);
    // A text taken from the entry's own bytes, which the change replaces.
    mail.setObject(*mail.textAt(AppListEntry::kVersionAt), AppListEntry::kDisplayName);
    mail.setObject("16.1", AppListEntry::kVersion);
    mail.setObject("x", "Other");

    EXPECT_EQ(mail.dictionary(), (Dict{{"Name", "Post"}, {"AppKey", "/Applications/Mail.app"}, {"PID", "42"},
                                       {"IsRunning", "1"}, {"Version", "16.1"}, {"DisplayName", "16.0"}, {"Other", "x"}}));
    EXPECT_EQ(mail.textForKey("Other"), "x");
    EXPECT_EQ(before.dictionary(), made);
    Dict versioned = made;
    versioned["Version"] = "16.0";
    EXPECT_EQ(withVersion.dictionary(), versioned);
}

TEST(AppListEntryTest, AnEntryMadeFromTextsCopiesThemAndAnEmptyTextIsPresent) {
    std::string name = "Mail";
    AppListEntry::KnownTexts texts{};
    texts[AppListEntry::kNameAt] = name;
    texts[AppListEntry::kVersionAt] = "";
    const AppListEntry entry(texts);
    name = "Gone";
    EXPECT_EQ(entry.dictionary(), (Dict{{"Name", "Mail"}, {"Version", ""}}));
    EXPECT_EQ(entry.textAt(AppListEntry::kHasIconAt), std::nullopt);
}

} // namespace
} // namespace trevlin

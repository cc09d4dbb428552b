/*
 * Keeps an object's members in a vector for their order and finds them through a map from key to
 * vector position. Nothing here removes or reorders members, so a stored position stays right.
 */
#include "Classes/JSON/JsonValue.h"

#include <algorithm>

namespace trevlin {

JsonObject::JsonObject(std::initializer_list<Member> members) {
    for (const Member& m : members) set(m.first, m.second);
}

void JsonObject::set(std::string key, JsonValue value) {
    auto [it, inserted] = index_.try_emplace(key, members_.size());
    if (inserted) {
        members_.emplace_back(std::move(key), std::move(value));
    } else {
        members_[it->second].second = std::move(value);
    }
}

const JsonValue* JsonObject::find(const std::string& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &members_[it->second].second;
}

bool JsonObject::operator==(const JsonObject& other) const {
    // Keys are unique, so with equal sizes a one-way search is enough.
    if (size() != other.size()) return false;
    return std::all_of(begin(), end(), [&](const Member& m) {
        const JsonValue* theirs = other.find(m.first);
        return theirs && *theirs == m.second;
    });
}

} // namespace trevlin

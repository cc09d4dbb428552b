/*
 * Turns a token into a small JSON text and back, with one keychain item as its storage. load()
 * goes from the item's bytes to text, JSON value, object and two strings, and a miss at any step
 * gives nothing, so callers treat a damaged item like an absent one. All calls share one service
 * and account, so clear() removes what save() wrote.
 */
#include "Classes/shell/TwitterTokenStore.h"

#include "Classes/JSON/PJsonParser.h"
#include "Classes/JSON/PJsonWriter.h"

namespace trevlin {

std::optional<TwitterToken> TwitterTokenStore::load() const {
    std::optional<pf::Data> data = keychain_.get(kService, kAccount);
    if (!data) return std::nullopt;
    PJsonParser parser;
    std::optional<JsonValue> value = parser.objectWithString(pf::stringFromData(*data));
    const JsonObject* object = value ? value->asObject() : nullptr;
    const JsonValue* token = object ? object->find("token") : nullptr;
    const JsonValue* secret = object ? object->find("secret") : nullptr;
    // An empty half is no token (a login never yields one): asking for a login beats failing every post.
    if (!token || !secret || !token->asString() || !secret->asString() || token->asString()->empty() ||
        secret->asString()->empty()) {
        return std::nullopt;
    }
    return TwitterToken{*token->asString(), *secret->asString()};
}

bool TwitterTokenStore::save(const TwitterToken& token) {
    PJsonWriter writer;
    std::optional<std::string> text = writer.stringWithObject(JsonObject{{"token", token.token}, {"secret", token.secret}});
    // When the JSON text can't be made, the keychain isn't touched.
    return text && keychain_.set(kService, kAccount, pf::dataFromString(*text));
}

void TwitterTokenStore::clear() { keychain_.remove(kService, kAccount); }

} // namespace trevlin

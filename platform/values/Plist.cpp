/*
 * Converts between Value trees and binary or XML property lists, with libplist doing the encoding
 * and decoding. For output, Writer builds a libplist node tree from the value, and that tree is
 * then serialized. For input, propertyListWithData first checks the raw bytes for size, nesting
 * and integers, because libplist builds the entire tree at once; Reader then walks that tree.
 * Writer and Reader recurse with a depth count and keep the reason of a refusal in problem_, which
 * the Plist functions turn into an Error. Nodes and buffers obtained from libplist are held in
 * unique_ptr types, so early returns release them.
 */
#include "platform/values/Plist.h"

#include "platform/values/PlistNesting.h"
#include "platform/values/Text.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace pf {
namespace {


// Frees a node with everything below it, so it may own just a root or a node not yet attached to a
// parent.
struct NodeFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, NodeFree>;

// For buffers that libplist allocates with malloc and leaves to the caller.
struct MallocFree {
    void operator()(void* p) const { std::free(p); }
};
using CString = std::unique_ptr<char, MallocFree>;

class Writer final {
public:
    // Null with `problem` set when the value cannot be written. `depth`: the containers
    // around `value`.
    Node convert(const Value& value, std::size_t depth = 0) {
        const bool container = value.type() == Value::Type::Array || value.type() == Value::Type::Dictionary;
        // Scalars are exempt: at depth kMaxNesting a string is still accepted, but an array, even
        // an empty one, is not. Reader applies the same limit.
        if (container && depth >= Plist::kMaxNesting) return refuse("nesting too deep");
        switch (value.type()) {
        case Value::Type::Nil: return refuse("nil value");
        case Value::Type::Bool: return Node(plist_new_bool(*value.asBool() ? 1 : 0));
        // A negative integer is carried as its two's complement bits, -1 as 0xFFFFFFFFFFFFFFFF,
        // and Reader casts it back to a signed type.
        case Value::Type::Integer: return Node(plist_new_uint(static_cast<std::uint64_t>(*value.asInteger())));
        case Value::Type::Real: return Node(plist_new_real(*value.asReal()));
        case Value::Type::String: {
            const std::string& s = *value.asString();
            // plist_new_string takes a C string and would drop whatever follows the NUL.
            if (s.find('\0') != std::string::npos) return refuse("string containing NUL");
            // libplist would write it, then cut it short or fail to read the whole document.
            if (!isValidUtf8(s)) return refuse("string that is not UTF-8");
            return Node(plist_new_string(s.c_str()));
        }
        case Value::Type::Data: {
            const Data& d = *value.asData();
            return Node(plist_new_data(reinterpret_cast<const char*>(d.data()), d.size()));
        }
        case Value::Type::Date: return date(*value.asDate());
        case Value::Type::Array: {
            Node array(plist_new_array());
            for (const Value& item : *value.asArray()) {
                Node child = convert(item, depth + 1);
                if (!child) return nullptr;
                // The array takes ownership of the child, hence release(). If a later item is
                // refused, freeing the array frees the children already attached.
                plist_array_append_item(array.get(), child.release());
            }
            return array;
        }
        case Value::Type::Dictionary: {
            Node dict(plist_new_dict());
            for (const auto& [key, item] : *value.asDictionary()) {
                if (key.find('\0') != std::string::npos) return refuse("key containing NUL");
                if (!isValidUtf8(key)) return refuse("key that is not UTF-8");
                Node child = convert(item, depth + 1);
                if (!child) {
                    // Added while the recursion unwinds, so the innermost key comes first: a nil
                    // under "b" inside "a" reads: nil value at key "b" at key "a". Array positions
                    // are not recorded.
                    problem_ += " at key \"" + key + "\"";
                    return nullptr;
                }
                plist_dict_set_item(dict.get(), key.c_str(), child.release());
            }
            return dict;
        }
        }
        return refuse("unknown value type");
    }

    const std::string& problem() const { return problem_; }

private:
    // Splits the date into whole seconds, truncated toward zero, and microseconds: -1.5 becomes -1
    // and -500000.
    Node date(Date d) {
        const double seconds = std::trunc(d.sinceReferenceDate);
        // Has to come before the casts, since converting an infinite, NaN or too large double to a
        // 32-bit integer is undefined.
        if (!std::isfinite(seconds) || seconds < std::numeric_limits<std::int32_t>::min() ||
            seconds > std::numeric_limits<std::int32_t>::max())
            return refuse("date out of range");
        // Same sign for both parts: libplist writes sec + usec / 1e6.
        const auto usec = static_cast<std::int32_t>(std::lround((d.sinceReferenceDate - seconds) * 1e6));
        return Node(plist_new_date(static_cast<std::int32_t>(seconds), usec));
    }

    Node refuse(const char* what) {
        problem_ = what;
        return nullptr;
    }

    std::string problem_;
};

class Reader final {
public:
    // `depth`: the containers around `node`.
    std::optional<Value> convert(plist_t node, std::size_t depth = 0) {
        const plist_type type = plist_get_node_type(node);
        const bool container = type == PLIST_ARRAY || type == PLIST_DICT;
        if (container && depth >= Plist::kMaxNesting) return refuse("nesting too deep");
        switch (type) {
        case PLIST_BOOLEAN: {
            std::uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return Value(b != 0);
        }
        case PLIST_UINT: {
            std::uint64_t u = 0;
            plist_get_uint_val(node, &u);
            return Value(static_cast<long long>(u));
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return Value(d);
        }
        case PLIST_STRING: {
            // Without a copy; strings holding NUL were refused before parsing.
            std::uint64_t length = 0;
            const char* s = plist_get_string_ptr(node, &length);
            // The pointer belongs to the node, so the bytes are copied here; a null pointer gives
            // empty text.
            std::string text(s ? s : "", s ? length : 0);
            if (!isValidUtf8(text)) return refuse("string that is not UTF-8");
            return Value(std::move(text));
        }
        case PLIST_DATA: {
            char* bytes = nullptr;
            std::uint64_t length = 0;
            // Unlike the string getter above, this one allocates a copy, which `owned` frees after
            // Data has taken its own.
            plist_get_data_val(node, &bytes, &length);
            CString owned(bytes);
            const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
            return Value(bytes ? Data(begin, begin + length) : Data());
        }
        case PLIST_DATE: {
            std::int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            // libplist splits a date into truncated seconds and the fraction's magnitude.
            const double fraction = std::abs(usec) / 1e6;
            return Value(Date{sec < 0 ? sec - fraction : sec + fraction});
        }
        case PLIST_ARRAY: {
            Array array;
            const std::uint32_t n = plist_array_get_size(node);
            array.reserve(n);
            for (std::uint32_t i = 0; i < n; ++i) {
                // The item still belongs to the array node and must not be freed here; the root
                // held by propertyListWithData covers it.
                auto item = convert(plist_array_get_item(node, i), depth + 1);
                if (!item) return std::nullopt;
                array.push_back(std::move(*item));
            }
            return Value(std::move(array));
        }
        case PLIST_DICT: return dictionary(node, depth);
        case PLIST_UID: return refuse("keyed-archive UID");
        // A key node is not a value in its own right; dictionary() receives keys as plain strings
        // from the iterator.
        case PLIST_KEY:
        case PLIST_NONE: break;
        }
        return refuse("unknown node type");
    }

    const std::string& problem() const { return problem_; }

private:
    std::optional<Value> dictionary(plist_t node, std::size_t depth) {
        Dictionary dict;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        // The iterator is a malloc'd block of opaque type; the cast merely lets CString free it on
        // each way out.
        CString ownedIter(static_cast<char*>(iter));
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iter, &key, &item);
            // The key is a fresh copy on each step and has to be freed, while the item stays the
            // property of the dictionary.
            CString ownedKey(key);
            // A null item marks the end of the iteration.
            if (!item) break;
            // Text is UTF-8 everywhere else, and an XML copy of a broken key would not read back.
            if (key && !isValidUtf8(key)) return refuse("key that is not UTF-8");
            auto value = convert(item, depth + 1);
            if (!value) return std::nullopt;
            dict[key ? key : ""] = std::move(*value);
        }
        return Value(std::move(dict));
    }

    std::optional<Value> refuse(const char* what) {
        problem_ = what;
        return std::nullopt;
    }

    std::string problem_;
};

// The plist element around the top container and the scalar element inside the deepest one.
constexpr std::size_t kXmlElementsBeyondNesting = 2;

// libplist copies every reference of a binary document, so a few shared objects can stand for
// a tree past any memory. Writers share equal scalars (ours nothing else), so an honest
// document outgrows its own size only where it repeats a string: 64 times over, or 16 MiB in
// all, is more than any the app writes or is sent.
constexpr std::uint64_t kExpandedSizeFloor = std::uint64_t{16} << 20;
constexpr std::uint64_t kExpandedSizePerInputByte = 64;

Error plistError(int code, const std::string& description) {
    return Error(Plist::kCocoaErrorDomain, code, {{Error::kLocalizedDescriptionKey, description}});
}

Error invalidError(const std::string& problem) {
    return plistError(Plist::kWriteInvalidError, "Property list invalid for format: " + problem);
}

} // namespace

// Does the whole conversion and throws the tree away, so the answer follows the same rules as
// dataWithPropertyList. The final encoding step is not tried.
bool Plist::isPropertyList(const Value& value, Error* error) {
    Writer writer;
    if (writer.convert(value)) return true;
    if (error) *error = invalidError(writer.problem());
    return false;
}

std::optional<Data> Plist::dataWithPropertyList(const Value& value, Format format, Error* error) {
    Writer writer;
    Node root = writer.convert(value);
    if (!root) {
        if (error) *error = invalidError(writer.problem());
        return std::nullopt;
    }
    // The pointer also tells success from failure below: if it is still null after the call,
    // encoding failed.
    char* bytes = nullptr; // libplist writes nothing unless this starts out null
    std::uint32_t length = 0;
    if (format == Format::Binary) {
        plist_to_bin(root.get(), &bytes, &length);
    } else {
        plist_to_xml(root.get(), &bytes, &length);
    }
    CString owned(bytes);
    if (!bytes) {
        if (error) *error = plistError(kWriteInvalidError, "Property list could not be encoded");
        return std::nullopt;
    }
    const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
    return Data(begin, begin + length);
}

std::optional<Value> Plist::propertyListWithData(const Data& data, Format* format, Error* error) {
    const auto fail = [&](const std::string& what) -> std::optional<Value> {
        if (error) *error = plistError(kReadCorruptError, "Property list is malformed: " + what);
        return std::nullopt;
    };
    if (data.empty()) return fail("no data");
    // libplist takes 32-bit lengths, so this must come before the cast below, which would silently
    // cut a larger size.
    if (data.size() > std::numeric_limits<std::uint32_t>::max()) return fail("too large");
    const auto* bytes = reinterpret_cast<const char*>(data.data());
    const auto length = static_cast<std::uint32_t>(data.size());
    const bool binary = plist_is_binary(bytes, length) != 0;
    std::string rewritten; // the document, where libplist would read an integer wrong
    if (binary) {
        // Works on the raw bytes, before plist_from_bin expands the references. An empty result
        // must be handled first, as the checks after it read the shape.
        const auto shape = PlistNesting::binaryShape(data, kMaxNesting);
        if (!shape) return fail("unreadable binary property list (out of bounds, a cycle, or text holding NUL)");
        if (shape->depth > kMaxNesting) return fail("nesting too deep");
        // The larger allowance wins, and the two meet at 256 KiB of input: a 1 KiB document may
        // expand to 16 MiB, a 1 MiB one to 64 MiB. The size is at most 32 bits here, so the
        // product cannot overflow.
        if (shape->expandedSize > std::max(kExpandedSizeFloor, kExpandedSizePerInputByte * data.size()))
            return fail("references expand too far");
        if (shape->integerPast64Bits) return fail("integer past 64 bits");
        if (!shape->unsignedHalfIntegers.empty()) {
            // The input is const, so the change goes into a copy. Bytes are overwritten in place
            // and the length stays the same, which keeps the document's internal offsets valid.
            rewritten.assign(bytes, length);
            // The high half is zero already; the low one becomes the signed top.
            for (const std::size_t at : shape->unsignedHalfIntegers) {
                // Bytes 8 to 15 become 7F FF FF FF FF FF FF FF, that is 9223372036854775807, so a
                // larger unsigned value is clamped to the highest signed one.
                rewritten[at + 8] = '\x7f';
                std::fill_n(rewritten.begin() + static_cast<std::ptrdiff_t>(at + 9), 7, '\xff');
            }
        }
    } else if (std::memchr(bytes, 0, length) != nullptr) {
        // No XML holds one, and libplist aborts on text that does.
        return fail("NUL in XML");
    } else if (PlistNesting::xmlDepth(data, kMaxNesting + kXmlElementsBeyondNesting) >
               kMaxNesting + kXmlElementsBeyondNesting) {
        return fail("nesting too deep");
    }
    if (!binary) {
        PlistNesting::XmlIntegers integers = PlistNesting::xmlIntegers(data);
        if (integers.refused) return fail(integers.refused);
        // Rewriting may change the length, so the 32-bit limit is checked again on the new text.
        if (integers.rewritten.size() > std::numeric_limits<std::uint32_t>::max()) return fail("too large");
        rewritten = std::move(integers.rewritten);
    }
    plist_t raw = nullptr;
    // An empty `rewritten` means that the original bytes can be parsed as they are.
    if (!rewritten.empty()) {
        const auto size = static_cast<std::uint32_t>(rewritten.size());
        if (binary) {
            plist_from_bin(rewritten.data(), size, &raw);
        } else {
            plist_from_xml(rewritten.data(), size, &raw);
        }
    } else if (binary) {
        plist_from_bin(bytes, length, &raw);
    } else {
        plist_from_xml(bytes, length, &raw);
    }
    // `raw` starts out null and stays so if libplist cannot parse the input, which the next line
    // detects.
    Node root(raw);
    if (!root) return fail(binary ? "unreadable binary property list" : "unreadable XML property list");
    Reader reader;
    auto value = reader.convert(root.get());
    if (!value) return fail(reader.problem());
    // Set on success alone; after a failure the caller's variable keeps its old value.
    if (format) *format = binary ? Format::Binary : Format::XML;
    return value;
}

} // namespace pf

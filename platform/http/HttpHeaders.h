#pragma once
// The header fields of an HTTP request or response: names compared without regard to case
// (as HTTP wants), kept in the order first seen and spelled as first given. A value type.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pf {

class HttpHeaders final {
public:
    using Field = std::pair<std::string, std::string>;

    // Replaces the value of `name` (keeping its position), or appends the field.
    void set(std::string_view name, std::string value);
    // Appends `value` to an existing field as ", value" (how repeated response fields are
    // combined), or adds the field.
    void add(std::string_view name, std::string_view value);
    void remove(std::string_view name);

    std::optional<std::string> value(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != fields_.end(); }
    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }

private:
    std::vector<Field>::const_iterator find(std::string_view name) const;
    std::vector<Field>::iterator find(std::string_view name);

    std::vector<Field> fields_;
};

} // namespace pf

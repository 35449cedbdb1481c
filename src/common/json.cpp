/*
 * Reads JSON text into nlohmann trees under limits on size, nesting and memory, and writes,
 * measures, compares, converts and queries such trees. Parsing checks the text's size and first
 * bytes, then lets nlohmann's SAX parser drive a builder that charges an estimated memory cost
 * before it stores each value; the first refusal stops the parse and becomes the returned error.
 * The work is done by templates shared by the sorted and ordered tree types, and the public
 * functions mostly pick the type. Text that cannot be serialized comes back as a failed `Result`,
 * not as an exception.
 */
#include "common/json.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/json_take_apart.h"

namespace qv::common {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// What one allocation costs beyond the bytes asked for (glibc: a size word,
// chunks of 16 bytes, at least 32).
constexpr std::size_t allocation(std::size_t bytes) {
  // Adds the 8-byte size word and rounds up to 16: 100 bytes cost 112, and 10 bytes cost the
  // minimum of 32.
  return std::max<std::size_t>(32, (bytes + 8 + 15) / 16 * 16);
}

// The heap memory of a string's own object and text (short ones live inside
// the object).
template <class String>
std::size_t string_memory(std::size_t length) {
  // With a 32-byte string object, as in 64-bit libstdc++, text of up to 15 characters fits inside
  // it. A length of 15 costs 48, and 16 costs 48 + 32 = 80, the extra byte being the terminator.
  return allocation(sizeof(String)) + (length >= sizeof(String) / 2 ? allocation(length + 1) : 0);
}

// The memory of a map node of `BasicJson`'s objects: the tree links, the key
// (without its heap text) and the value's slot.
template <class BasicJson>
constexpr std::size_t member_node() {
  return allocation(32 + sizeof(typename BasicJson::string_t) + sizeof(BasicJson));
}

// Counts only the key's heap text, because `member_node` already includes the string object
// itself.
template <class String>
std::size_t key_memory(std::size_t length) {
  return length >= sizeof(String) / 2 ? allocation(length + 1) : 0;
}

// Builds a DOM through nlohmann's SAX interface, refusing repeated member
// names and excessive nesting. The parse stops at the first refusal.
template <class BasicJson>
class StrictBuilder {
 public:
  using number_integer_t = typename BasicJson::number_integer_t;
  using number_unsigned_t = typename BasicJson::number_unsigned_t;
  using number_float_t = typename BasicJson::number_float_t;
  using string_t = typename BasicJson::string_t;
  using binary_t = typename BasicJson::binary_t;

  explicit StrictBuilder(const ReadLimits& limits)
      : max_depth_(limits.max_depth), max_memory_(limits.max_memory) {}
  // `stack_` points into this object's own `root_`, so a copy would hold pointers into another
  // builder's tree.
  StrictBuilder(const StrictBuilder&) = delete;
  StrictBuilder& operator=(const StrictBuilder&) = delete;
  // What was read of a text refused or failed (a failed allocation) goes
  // without allocating.
  ~StrictBuilder() { take_apart(root_); }

  bool null() { return put(BasicJson(nullptr)); }
  bool boolean(bool value) { return put(BasicJson(value)); }
  bool number_integer(number_integer_t value) { return put(BasicJson(value)); }
  bool number_unsigned(number_unsigned_t value) { return put(BasicJson(value)); }
  bool number_float(number_float_t value, const string_t&) { return put(BasicJson(value)); }
  bool string(string_t& value) {
    // Covers the string object and its text; `put` then charges the slot in the parent. The text
    // was already built by the lexer, so this limits what the tree keeps.
    if (!charge(string_memory<string_t>(value.size()))) return false;
    return put(BasicJson(std::move(value)));
  }
  // JSON text has no binary values; the SAX interface requires the callback all the same.
  bool binary(binary_t&) { return refuse(JsonRefusal::syntax, "binary value"); }

  // The size argument is ignored, since the length of a container in JSON text is unknown until
  // its end.
  bool start_object(std::size_t) { return open(BasicJson::value_t::object); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(BasicJson::value_t::array); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    // The parser reports names only inside an open object, so the stack is not empty and its top
    // is that object.
    BasicJson& object = *stack_.back();
    // Must be caught here: the assignment in `put` would silently replace the earlier value, and
    // {"a":1,"a":2} would read as 2.
    if (object.contains(name)) return refuse(JsonRefusal::duplicate_member, name);
    if (!charge(key_memory<string_t>(name.size()))) return false;
    pending_key_ = std::move(name);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& error) {
    // The first error wins, so a refusal already recorded by a callback is not replaced.
    if (!error_) error_ = JsonReadError{JsonRefusal::syntax, position, error.what()};
    return false;
  }

  // The offset of a refusal raised from a callback is the lexer's position,
  // which the callbacks do not see; the caller fills it from the parse.
  std::optional<JsonReadError>& error() { return error_; }
  BasicJson& root() { return root_; }

 private:
  bool put(BasicJson&& value) {
    // Charged before anything is stored, so a value over the limit never enters the tree.
    if (!charge_slot()) return false;
    if (stack_.empty()) {
      root_ = std::move(value);
      return true;
    }
    BasicJson& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
    } else {
      // `key` has run just before and set the name. It is not cleared afterwards, because the next
      // `key` overwrites it before it is used again.
      parent[pending_key_] = std::move(value);
    }
    return true;
  }

  bool open(typename BasicJson::value_t type) {
    // Counts open containers: with a limit of 2, [[1]] is read and the third bracket of [[[ is
    // refused. This also bounds the recursion of the functions below that walk a parsed tree.
    if (stack_.size() >= max_depth_) return refuse(JsonRefusal::too_deep, "nesting too deep");
    const std::size_t container = type == BasicJson::value_t::array
                                      ? sizeof(typename BasicJson::array_t)
                                      : sizeof(typename BasicJson::object_t);
    // A container costs its slot in the parent plus the separately allocated array or object it
    // points to.
    if (!charge_slot() || !charge(allocation(container))) return false;
    if (stack_.empty()) {
      root_ = BasicJson(type);
      stack_.push_back(&root_);
      return true;
    }
    BasicJson& parent = *stack_.back();
    BasicJson* child;
    if (parent.is_array()) {
      parent.push_back(BasicJson(type));
      child = &parent.back();
    } else {
      child = &(parent[pending_key_] = BasicJson(type));
    }
    // The pointer stays valid while the child is open: new values go only to the top of the stack,
    // so the parent array cannot grow and move its elements before the child is closed.
    stack_.push_back(child);
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  // The slot of a value in its parent: an array element (counted twice, as
  // the array's storage may double while it grows), a map node or the root.
  bool charge_slot() {
    // An empty stack means the value is the root, which has no parent storage to count.
    if (stack_.empty()) return charge(sizeof(BasicJson));
    if (stack_.back()->is_array()) return charge(2 * sizeof(BasicJson));
    return charge(member_node<BasicJson>());
  }

  bool charge(std::size_t bytes) {
    // A running total that is never reduced; exactly `max_memory_` bytes are still allowed.
    memory_ += bytes;
    if (memory_ <= max_memory_) return true;
    return refuse(JsonRefusal::too_much_memory, "over " + std::to_string(max_memory_) + " bytes");
  }

  bool refuse(JsonRefusal refusal, std::string detail) {
    if (!error_) error_ = JsonReadError{refusal, 0, std::move(detail)};
    return false;
  }

  std::size_t max_depth_;
  std::size_t max_memory_;
  std::size_t memory_ = 0;
  BasicJson root_;
  // The open containers from the outermost to the innermost; the last one receives the next value.
  std::vector<BasicJson*> stack_;
  string_t pending_key_;
  std::optional<JsonReadError> error_;
};

// Empties the tree from the leaves up. nlohmann's destructor moves nested children into a
// temporary vector, which allocates; with the children already empty there is nothing left to
// move. The value itself keeps its type, as an empty array or object, and a scalar is left
// unchanged.
template <class BasicJson>
void take_apart_value(BasicJson& value) noexcept {
  if (value.is_array()) {
    auto& elements = value.template get_ref<typename BasicJson::array_t&>();
    for (BasicJson& element : elements) take_apart_value(element);
    elements.clear();  // each element is a scalar or an empty array or object
  } else if (value.is_object()) {
    auto& members = value.template get_ref<typename BasicJson::object_t&>();
    for (auto& member : members) take_apart_value(member.second);
    members.clear();
  }
}

template <class BasicJson>
std::expected<BasicJson, JsonReadError> parse_with(std::string_view text,
                                                   const ReadLimits& limits) {
  if (text.size() > limits.max_bytes) {
    // The position given is the limit, the offset of the first byte that is not allowed.
    return std::unexpected(JsonReadError{JsonRefusal::too_large, limits.max_bytes,
                                         std::to_string(text.size()) + " bytes"});
  }
  // Refused here because nlohmann's lexer would skip the mark without an error.
  if (text.starts_with(kByteOrderMark)) {
    return std::unexpected(JsonReadError{JsonRefusal::byte_order_mark, 0, "byte-order mark"});
  }
  StrictBuilder<BasicJson> builder(limits);
  // The flags `true, false` make anything but white space after the value an error and keep
  // comments from being accepted.
  const bool ok = BasicJson::sax_parse(text.begin(), text.end(), &builder,
                                       nlohmann::json::input_format_t::json, true, false);
  if (!ok) {
    if (builder.error()) return std::unexpected(std::move(*builder.error()));
    return std::unexpected(JsonReadError{JsonRefusal::syntax, 0, "parse failed"});
  }
  // The move leaves the builder's root null, so its destructor has nothing to take apart.
  return std::move(builder.root());
}

// Counts the characters the serializer emits instead of keeping them.
class CountingOutput : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  void write_character(char) override { ++count; }
  // Counts bytes, not characters: "é" in UTF-8 adds 2.
  void write_characters(const char*, std::size_t length) override { count += length; }
  std::size_t count = 0;
};

template <class BasicJson>
Result<std::size_t> measure(const BasicJson& value) {
  // Shared with the serializer, which takes its output as a shared pointer, so the count can still
  // be read after the serializer is gone.
  auto output = std::make_shared<CountingOutput>();
  try {
    nlohmann::detail::serializer<BasicJson> serializer(output, ' ',
                                                       nlohmann::json::error_handler_t::strict);
    // Uses the same settings as `dump` (no indentation, non-ASCII text left as UTF-8), so the
    // count equals the length of the compact text.
    serializer.dump(value, false, false, 0);
  } catch (const nlohmann::json::exception& error) {
    return fail("JSON_SERIALIZE_FAILED", error.what());
  }
  return output->count;
}

template <class BasicJson>
Result<std::string> dump(const BasicJson& value) {
  try {
    // An indent of -1 selects the compact form. The strict handler throws on invalid UTF-8 instead
    // of replacing it, and the catch turns that into a failure.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& error) {
    return fail("JSON_SERIALIZE_FAILED", error.what());
  }
}

// Rebuilds the tree value by value and leaves the source as it was. Members are added in the
// source's order, so an ordered tree made from a sorted one has sorted members; the order of the
// original text cannot be recovered.
template <class To, class From>
To convert(const From& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      To out = To::object();
      for (auto it = value.begin(); it != value.end(); ++it) {
        out[it.key()] = convert<To>(it.value());
      }
      return out;
    }
    case nlohmann::json::value_t::array: {
      To out = To::array();
      for (const auto& item : value) out.push_back(convert<To>(item));
      return out;
    }
    case nlohmann::json::value_t::string:
      return To(value.template get_ref<const std::string&>());
    case nlohmann::json::value_t::boolean:
      return To(value.template get<bool>());
    case nlohmann::json::value_t::number_integer:
      return To(value.template get<std::int64_t>());
    // Kept apart from the signed case so that values above the signed maximum, such as
    // 18446744073709551615, do not turn negative.
    case nlohmann::json::value_t::number_unsigned:
      return To(value.template get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return To(value.template get<double>());
    case nlohmann::json::value_t::binary:
      return To::binary(value.get_binary());
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
    default:
      return To(nullptr);
  }
}

template <class BasicJson>
bool equal_values(const BasicJson& a, const BasicJson& b) {
  const auto form_a = number_form(a);
  const auto form_b = number_form(b);
  if (form_a || form_b) {
    // Also ends the comparison when only one side is a number. An integer form and a fraction form
    // are unequal, whatever their values.
    if (form_a != form_b) return false;
    if (*form_a == NumberForm::fraction)
      return a.template get<double>() == b.template get<double>();
    // Integers: compare across the signed and unsigned representations.
    const bool negative_a =
        a.is_number_integer() && !a.is_number_unsigned() && a.template get<std::int64_t>() < 0;
    const bool negative_b =
        b.is_number_integer() && !b.is_number_unsigned() && b.template get<std::int64_t>() < 0;
    // The sign is settled first, because -1 read as unsigned is 18446744073709551615 and would
    // equal that number.
    if (negative_a || negative_b) {
      return negative_a && negative_b &&
             a.template get<std::int64_t>() == b.template get<std::int64_t>();
    }
    return a.template get<std::uint64_t>() == b.template get<std::uint64_t>();
  }
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    // Names are unique within an object, so with equal sizes it is enough to find each member of
    // `a` in `b`. The order of members does not matter, not even for ordered trees.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      const auto found = b.find(it.key());
      if (found == b.end() || !equal_values(it.value(), *found)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!equal_values(a[i], b[i])) return false;
    }
    return true;
  }
  // Only values without children are left here, such as strings, booleans and null.
  return a == b;
}

}  // namespace

bool strict_equal(const Json& a, const Json& b) { return equal_values(a, b); }
bool strict_equal(const OrderedJson& a, const OrderedJson& b) { return equal_values(a, b); }

std::string_view refusal_name(JsonRefusal refusal) {
  switch (refusal) {
    case JsonRefusal::too_large:
      return "too_large";
    case JsonRefusal::byte_order_mark:
      return "byte_order_mark";
    case JsonRefusal::syntax:
      return "syntax";
    case JsonRefusal::duplicate_member:
      return "duplicate_member";
    case JsonRefusal::too_deep:
      return "too_deep";
    case JsonRefusal::too_much_memory:
      return "too_much_memory";
  }
  return "unknown";
}

void take_apart(Json& value) noexcept { take_apart_value(value); }
void take_apart(OrderedJson& value) noexcept { take_apart_value(value); }

std::expected<Json, JsonReadError> parse_strict(std::string_view text, const ReadLimits& limits) {
  return parse_with<Json>(text, limits);
}

std::expected<OrderedJson, JsonReadError> parse_strict_ordered(std::string_view text,
                                                               const ReadLimits& limits) {
  return parse_with<OrderedJson>(text, limits);
}

Result<std::string> write_compact(const Json& value) { return dump(value); }
Result<std::string> write_compact(const OrderedJson& value) { return dump(value); }
Result<void> append_compact(const Json& value, std::string& out) {
  // Kept so that a failure part-way can cut `out` back to what it held before; the serializer
  // writes straight into it, without a string in between.
  const std::size_t before = out.size();
  try {
    nlohmann::detail::serializer<Json> serializer(
        std::make_shared<nlohmann::detail::output_string_adapter<char>>(out), ' ',
        nlohmann::json::error_handler_t::strict);
    serializer.dump(value, false, false, 0);
  } catch (const nlohmann::json::exception& error) {
    out.resize(before);
    return fail("JSON_SERIALIZE_FAILED", error.what());
  }
  return {};
}

Result<std::size_t> compact_size(const Json& value) { return measure(value); }
Result<std::size_t> compact_size(const OrderedJson& value) { return measure(value); }

Json to_sorted(const OrderedJson& value) { return convert<Json>(value); }
OrderedJson to_ordered(const Json& value) { return convert<OrderedJson>(value); }

// The pointer leads into `object` and is valid only while that member exists unchanged. A value
// that is no object, a missing member and a member of another type all give nullptr.
const std::string* string_member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

bool text_member_is(const Json& object, std::string_view name, std::string_view value) {
  const std::string* text = string_member(object, name);
  // A missing member does not match even an empty `value`.
  return text != nullptr && *text == value;
}

bool has_exact_members(const Json& value, std::initializer_list<std::string_view> names) {
  // Equal counts plus every name present leave no room for an extra member. This relies on `names`
  // having no repeats: "a" listed twice would accept an object with "a" and "b".
  if (!value.is_object() || value.size() != names.size()) return false;
  return std::ranges::all_of(names, [&](std::string_view name) { return value.contains(name); });
}

const Json* find_member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  // A member that holds null gives a pointer to that null, which keeps it distinct from a missing
  // one.
  return found == object.end() ? nullptr : &*found;
}

bool bool_member_is(const Json& object, std::string_view name, bool value) {
  const Json* member = find_member(object, name);
  // A missing member is not taken as false: asking for false then answers false as well.
  return member != nullptr && member->is_boolean() && member->get<bool>() == value;
}

}  // namespace qv::common

#include "platform/json.h"

#include "platform/utf8.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <set>
#include <string_view>
#include <vector>

namespace ulvetra {
namespace {

// Marks a binary value as a number's source text kept by ParseOptions::keep_number_text; JSON
// text never yields a binary value otherwise.
constexpr Json::binary_t::subtype_type kKeptNumberSubtype = 'N';

bool is_kept_number(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() &&
         value.get_binary().subtype() == kKeptNumberSubtype;
}

Json kept_number(std::string_view text) {
  return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), kKeptNumberSubtype);
}

// A character iterator that remembers how far the reader has got, so that a duplicated key can
// be reported at the position where the reader saw it.
struct TrackingIterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  const char** furthest = nullptr;

  reference operator*() const { return *p; }
  TrackingIterator& operator++() {
    ++p;
    if (p > *furthest) *furthest = p;
    return *this;
  }
  TrackingIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  bool operator==(const TrackingIterator& other) const { return p == other.p; }
  bool operator!=(const TrackingIterator& other) const { return p != other.p; }
};

class StrictBuilder {
 public:
  StrictBuilder(const char** furthest, const ParseOptions& options)
      : furthest_(furthest), options_(options) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) {
    // Negative literals come here and non-negative ones to number_unsigned, so a zero was "-0".
    if (options_.keep_number_text && v == 0) return put(kept_number("-0"));
    return put(Json(v));
  }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t& text) {
    Json value(v);
    if (options_.keep_number_text && value.dump() != text) return put(kept_number(text));
    return put(std::move(value));
  }
  bool string(Json::string_t& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return false; }

  bool start_object(std::size_t) {
    if (too_deep()) return false;
    Json* slot = place(Json::object());
    stack_.push_back(slot);
    keys_.emplace_back();
    return true;
  }
  bool key(Json::string_t& k) {
    if (!keys_.back().insert(k).second) {
      description_ = "duplicate field `" + k + "`";
      error_offset_ = static_cast<size_t>(*furthest_ - begin_);
      return false;
    }
    pending_key_ = k;
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (too_deep()) return false;
    Json* slot = place(Json::array());
    stack_.push_back(slot);
    keys_.emplace_back();
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& ex) {
    description_ = json_exception_text(ex);
    // A syntax error goes on with "parse error at line L, column C: "; the position is ours to give.
    if (auto colon = description_.find(": ");
        description_.starts_with("parse error") && colon != std::string::npos)
      description_.erase(0, colon + 2);
    error_offset_ = position;
    return false;
  }

  void set_begin(const char* begin) { begin_ = begin; }
  Json take() { return std::move(root_); }
  const std::string& description() const { return description_; }
  size_t error_offset() const { return error_offset_; }

 private:
  bool too_deep() {
    if (stack_.size() < json_max_depth) return false;
    description_ = "nesting deeper than " + std::to_string(json_max_depth) + " levels";
    error_offset_ = static_cast<size_t>(*furthest_ - begin_);
    return true;
  }
  bool put(Json value) {
    place(std::move(value));
    return true;
  }
  Json* place(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // key() has refused duplicates already, so the member is appended without the linear search
    // of ordered_map's operator[], which makes reading an object quadratic in its size.
    auto& members = static_cast<Json::object_t::Container&>(parent.get_ref<Json::object_t&>());
    members.emplace_back(std::move(pending_key_), std::move(value));
    return &members.back().second;
  }

  Json root_;
  std::vector<Json*> stack_;
  std::vector<std::set<std::string>> keys_;
  std::string pending_key_;
  std::string description_;
  size_t error_offset_ = 0;
  const char* begin_ = nullptr;
  const char** furthest_;
  ParseOptions options_;
};

std::string position_text(std::string_view text, size_t offset) {
  if (offset > text.size()) offset = text.size();
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

void write_indented(const Json& value, size_t indent, size_t depth, std::string& out) {
  const bool object = value.is_object();
  if ((object || value.is_array()) && !value.empty()) {
    out += object ? "{\n" : "[\n";
    const std::string inner(indent * (depth + 1), ' ');
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it != value.begin()) out += ",\n";
      out += inner;
      if (object) {
        out += Json(it.key()).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        out += ": ";
      }
      write_indented(*it, indent, depth + 1, out);
    }
    out += '\n';
    out.append(indent * depth, ' ');
    out += object ? '}' : ']';
  } else if (is_kept_number(value)) {
    const auto& text = value.get_binary();
    out.append(text.begin(), text.end());
  } else {
    out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  }
}

}  // namespace

Result<Json> parse_json(std::string_view text, const ParseOptions& options) {
  // nlohmann skips a byte-order mark silently; the host's files must not carry one.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");
  const char* furthest = text.data();
  StrictBuilder builder(&furthest, options);
  builder.set_begin(text.data());
  TrackingIterator first{text.data(), &furthest};
  TrackingIterator last{text.data() + text.size(), &furthest};
  bool ok = Json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true);
  if (!ok) return fail(builder.description() + position_text(text, builder.error_offset()));
  // nlohmann's reader takes a NUL byte outside a string for the end of the text, so a value
  // followed by a NUL and anything at all would pass for a whole document.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos)
    return fail("syntax error while parsing value - unexpected NUL character; expected end of input" +
                position_text(text, nul + 1));
  return builder.take();
}

Json number_of_kept_text(const Json& value) {
  if (!is_kept_number(value)) return value;
  const auto& text = value.get_binary();
  return Json::parse(text.begin(), text.end(), nullptr, false);
}

std::string json_type_error(const Json& value, std::string_view expected) {
  std::string found;
  switch (value.type()) {
    case Json::value_t::null:
      found = "null";
      break;
    case Json::value_t::boolean:
      found = std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
      break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      found = "integer `" + value.dump() + "`";
      break;
    case Json::value_t::number_float:
      found = "floating point `" + value.dump() + "`";
      break;
    case Json::value_t::string:
      found = "string " + to_compact_json(value);
      break;
    case Json::value_t::array:
      found = "sequence";
      break;
    case Json::value_t::object:
      found = "map";
      break;
    default:
      found = "value";
      break;
  }
  return "invalid type: " + found + ", expected " + std::string(expected);
}

std::string json_exception_text(const nlohmann::json::exception& error) {
  std::string what = error.what();
  auto close = what.starts_with("[json.exception.") ? what.find("] ") : std::string::npos;
  return close == std::string::npos ? what : what.substr(close + 2);
}

namespace {

// A text of valid UTF-8 as JSON, byte for byte what nlohmann writes for it, written straight into
// a buffer of the right size: a long text (a file's content) is most of what some answers carry,
// and nlohmann's writer decodes it byte by byte.
// The escape of each byte in a JSON text: 0 for none, 'u' for \u00XX, else the letter after '\'.
constexpr std::array<char, 256> json_escapes = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['"'] = '"';
  table['\\'] = '\\';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  return table;
}();

std::string compact_json_text(std::string_view text) {
  auto escape_of = [](unsigned char c) { return json_escapes[c]; };
  // The exact size first, so that the text is written with no reallocation and no append.
  size_t size = text.size() + 2;
  for (char ch : text) {
    const char escape = escape_of(static_cast<unsigned char>(ch));
    if (escape != 0) size += escape == 'u' ? 5 : 1;
  }
  std::string out(size, '\0');
  char* at = out.data();
  *at++ = '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const char escape = escape_of(c);
    if (escape == 0) {
      *at++ = ch;
    } else if (escape != 'u') {
      *at++ = '\\';
      *at++ = escape;
    } else {
      constexpr std::string_view hex = "0123456789abcdef";
      at = std::copy_n("\\u00", 4, at);
      *at++ = hex[c >> 4];
      *at++ = hex[c & 15];
    }
  }
  *at = '"';
  return out;
}

}  // namespace

std::string to_compact_json(const Json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (is_valid_utf8(text)) return compact_json_text(text);
  }
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::string> to_indented_json(const Json& value, size_t indent) {
  std::string text;
  try {
    write_indented(value, indent, 0, text);
  } catch (const nlohmann::json::exception& error) {
    return fail(json_exception_text(error));
  }
  return text;
}

}  // namespace ulvetra

/*
 * Turns the text of shader declarations into ShaderDecl records with the byte layout of parameters
 * and results. The Lexer cuts the text into tokens, and the Parser holds one token of lookahead in
 * tok_ and descends recursively through types, structs and parameter lists. Sizes and offsets are
 * computed once a parameter list is complete. Errors are thrown as InputError with file and line,
 * and Declarations takes over the parsed shaders only when the whole text was accepted.
 */
#include "vrelhost/decl.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "vrelhost/input.h"

namespace vh {

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Boolean: return "boolean";
    case Kind::Integer: return "integer";
    case Kind::Scalar: return "scalar";
    case Kind::Vector: return "vector";
    case Kind::Color: return "color";
    case Kind::Matrix: return "matrix";
    case Kind::Tag: return "tag";
    case Kind::Struct: return "struct";
    case Kind::Array: return "array";
  }
  return "?";
}

Type::Type() = default;
Type::Type(const Type&) = default;
Type::Type(Type&&) noexcept = default;
Type& Type::operator=(const Type&) = default;
Type& Type::operator=(Type&&) noexcept = default;
Type::~Type() = default;

// Size in bytes, packed without padding: a struct of a scalar and a vector takes 4 + 12 = 16. An
// array counts as 8 bytes plus one element, so an array of colors gives 24.
size_t Type::size() const {
  switch (kind) {
    case Kind::Boolean:
    case Kind::Integer:
    case Kind::Scalar:
    case Kind::Tag: return 4;
    case Kind::Vector: return 12;
    case Kind::Color: return 16;
    case Kind::Matrix: return 64;
    case Kind::Struct: {
      size_t n = 0;
      for (const auto& m : members) n += m.second.size();
      return n;
    }
    case Kind::Array: return 8 + element->size();
  }
  return 0;
}

// Tells whether the 4-byte word at this index holds a float. Structs are walked by subtracting the
// words of the members passed: in a struct of an integer and a vector, word 2 skips the integer,
// becomes word 1 of the vector and yields true. Leaf types do not check the index, so the caller
// must keep it within size() / 4.
bool Type::is_float_word(size_t word) const {
  switch (kind) {
    case Kind::Scalar:
    case Kind::Vector:
    case Kind::Color:
    case Kind::Matrix: return true;
    case Kind::Struct: {
      for (const auto& m : members) {
        const size_t w = m.second.size() / 4;
        if (word < w) return m.second.is_float_word(word);
        word -= w;
      }
      return false;
    }
    case Kind::Array:
      // The two words counted as 8 bytes in size() come before the element and are not floats.
      if (word < 2) return false;
      return element->is_float_word(word - 2);
    default: return false;
  }
}

const Param* ShaderDecl::param(const std::string& n) const {
  for (const auto& p : params)
    if (p.name == n) return &p;
  return nullptr;
}

// Finds a result by name among the top-level members of a struct result; an empty name means the
// whole result at offset 0. With a color followed by a scalar, the scalar is at offset 16. The
// returned type points into this declaration, and on failure the outputs are left untouched.
bool ShaderDecl::result_field(const std::string& field, size_t* offset, const Type** type) const {
  if (field.empty()) {
    *offset = 0;
    *type = &result;
    return true;
  }
  if (result.kind != Kind::Struct) return false;
  size_t off = 0;
  for (const auto& m : result.members) {
    if (m.first == field) {
      *offset = off;
      *type = &m.second;
      return true;
    }
    off += m.second.size();
  }
  return false;
}

namespace {

struct Token {
  enum K { Word, String, Number, Punct, End } k;
  std::string text;
  int line;
};

class Lexer {
 public:
  Lexer(const std::string& text, const std::string& file) : s_(text), file_(file) {}

  Token next() {
    skip();
    Token t{Token::End, "", line_};
    // The position is not moved here, so further calls keep returning End.
    if (i_ >= s_.size()) return t;
    const char c = s_[i_];
    if (c == '"') {
      // Strings have no escapes and must close on the line where they open.
      size_t j = i_ + 1;
      while (j < s_.size() && s_[j] != '"' && s_[j] != '\n') ++j;
      if (j >= s_.size() || s_[j] != '"') fail(line_, "unterminated string");
      t = {Token::String, s_.substr(i_ + 1, j - i_ - 1), line_};
      i_ = j + 1;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t j = i_;
      while (j < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[j])) || s_[j] == '_'))
        ++j;
      t = {Token::Word, s_.substr(i_, j - i_), line_};
      i_ = j;
    } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.') {
      // Takes letters along as well, so that "12abc" becomes one token that the number conversion
      // rejects. A sign continues the token only after an exponent letter: "1e-5" is one number,
      // but "1-5" splits into "1" and "-5".
      size_t j = i_ + 1;
      while (j < s_.size() &&
             (std::isalnum(static_cast<unsigned char>(s_[j])) || s_[j] == '.' ||
              ((s_[j] == '-' || s_[j] == '+') && (s_[j - 1] == 'e' || s_[j - 1] == 'E'))))
        ++j;
      t = {Token::Number, s_.substr(i_, j - i_), line_};
      i_ = j;
    } else {
      t = {Token::Punct, std::string(1, c), line_};
      ++i_;
    }
    return t;
  }

  [[noreturn]] void fail(int line, const std::string& why) const {
    throw InputError(file_ + ":" + std::to_string(line) + ": " + why);
  }

 private:
  // Newlines are counted only here, which suffices because no token can contain one. A # comment
  // stops in front of its newline and leaves it to be counted.
  void skip() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\n') {
        ++line_;
        ++i_;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++i_;
      } else if (c == '#') {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else {
        break;
      }
    }
  }

  // Held by reference, so the text must outlive the lexer.
  const std::string& s_;
  std::string file_;
  size_t i_ = 0;
  int line_ = 1;
};

class Parser {
 public:
  Parser(const std::string& text, const std::string& file) : lex_(text, file), file_(file) {
    // Loads the first token; the parsing methods expect tok_ to hold the next unread one.
    advance();
  }

  // Appends one record per "declare shader ... end declare" block. Names must differ both from
  // those in this text and from the ones already known in existing.
  void parse(const std::deque<ShaderDecl>& existing, std::vector<ShaderDecl>& out) {
    while (tok_.k != Token::End) {
      expect_word("declare");
      expect_word("shader");
      ShaderDecl d;
      d.file = file_;
      d.line = tok_.line;
      if (tok_.k == Token::String) {
        d.result = leaf(Kind::Color);  // the renderer's default result
      } else {
        d.result = type();
      }
      if (tok_.k != Token::String) fail("expected the shader's name in quotes");
      d.name = tok_.text;
      advance();
      for (const auto& prev : out)
        if (prev.name == d.name) fail("shader \"" + d.name + "\" declared twice");
      for (const auto& prev : existing)
        if (prev.name == d.name) fail("shader \"" + d.name + "\" declared twice");
      expect_punct("(");
      d.params = members(")");
      // Parameters are laid out back to back: a color, a scalar and a vector get offsets 0, 16 and
      // 20, in a block of 32 bytes.
      size_t off = 0;
      for (auto& p : d.params) {
        p.offset = off;
        off += p.type.size();
      }
      d.block_size = off;
      d.result_size = d.result.size();
      // Trailing clauses up to "end declare".
      while (true) {
        if (tok_.k == Token::End) fail("missing \"end declare\" for \"" + d.name + "\"");
        if (is_word("end")) {
          advance();
          expect_word("declare");
          break;
        }
        if (is_word("version")) {
          advance();
          if (tok_.k != Token::Number) fail("expected a version number");
          d.version = static_cast<int>(integer_of(tok_, "a version number"));
          d.has_version = true;
          advance();
          continue;
        }
        if (is_word("apply")) {
          advance();
          while (tok_.k == Token::Word) {
            d.apply.push_back(tok_.text);
            advance();
            if (!is_punct(",")) break;
            advance();
          }
          continue;
        }
        // Skips one token at a time until a known word turns up. Quoted text is a different kind
        // of token, so a string "end" inside such a clause does not close the declaration.
        advance();  // gui and other clauses are not used by the host
      }
      out.push_back(std::move(d));
    }
  }

 private:
  // Parses a comma-separated list up to and including the closing mark, for parameters as well as
  // struct members. An empty list is accepted, but after a comma another member must follow.
  std::vector<Param> members(const char* close) {
    std::vector<Param> out;
    if (is_punct(close)) {
      advance();
      return out;
    }
    while (true) {
      Param p;
      // Kept because tok_ has moved on, perhaps by several lines, when a duplicate or a bad
      // default is found.
      const int line = tok_.line;
      // A struct member has its name before the braces, unlike other types, where the name
      // follows. That is why this case does not go through type().
      if (is_word("struct")) {
        advance();
        if (tok_.k != Token::String) fail("expected the struct's name in quotes");
        p.name = tok_.text;
        advance();
        p.type = struct_body();
      } else {
        p.type = type();
        if (tok_.k != Token::String) fail("expected a parameter name in quotes");
        p.name = tok_.text;
        advance();
      }
      for (const auto& q : out)
        if (q.name == p.name) lex_.fail(line, "parameter \"" + p.name + "\" declared twice");
      if (is_word("default")) {
        advance();
        while (tok_.k == Token::Number) {
          p.type.defaults.push_back(number_of(tok_));
          advance();
        }
        // One number per 4-byte word: a vector needs 12 / 4 = 3 and a matrix 16. The word
        // "default" without numbers fails too, since leaf types have at least one word.
        if (p.type.defaults.size() != p.type.size() / 4 || p.type.kind == Kind::Struct ||
            p.type.kind == Kind::Array || p.type.kind == Kind::Tag)
          lex_.fail(line, "default of \"" + p.name + "\" needs one number per field");
      }
      out.push_back(std::move(p));
      if (is_punct(",")) {
        advance();
        continue;
      }
      if (is_punct(close)) {
        advance();
        return out;
      }
      fail(std::string("expected \",\" or \"") + close + "\"");
    }
  }

  Type struct_body() {
    expect_punct("{");
    // Bounds the recursion between members() and struct_body(), also through arrays of structs: 16
    // levels pass and the 17th fails. The count is not lowered on an error, because the exception
    // ends the parse.
    if (++struct_depth_ > kMaxStructDepth)
      fail("structs nested deeper than " + std::to_string(kMaxStructDepth) + " levels");
    Type t;
    t.kind = Kind::Struct;
    for (auto& p : members("}")) t.members.emplace_back(p.name, std::move(p.type));
    --struct_depth_;
    return t;
  }

  // A number token as a 32-bit integer, or an error naming what was expected.
  int64_t integer_of(const Token& t, const char* what) {
    // strtoll sets errno on overflow but does not reset it on success, so an old value must be
    // cleared first.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(t.text.c_str(), &end, 10);
    // The check of *end refuses leftovers, such as the ".5" of "1.5".
    if (errno || *end || v < INT32_MIN || v > INT32_MAX)
      fail(std::string("expected ") + what + " (a 32-bit integer)");
    return v;
  }

  // A number token as a number within the range of a 32-bit float.
  double number_of(const Token& t) {
    char* end = nullptr;
    const double v = std::strtod(t.text.c_str(), &end);
    // The lexer passes tokens such as "-inf" and "+nan", which strtod accepts. The negated
    // comparison rejects both, as a comparison with NaN is false.
    if (*end || !(std::fabs(v) <= std::numeric_limits<float>::max()))
      fail("expected a number within the range of a 32-bit float");
    return v;
  }

  static Type leaf(Kind k) {
    Type t;
    t.kind = k;
    return t;
  }

  // Reads a type and leaves tok_ on the token after it. "texture" after scalar, vector or color
  // turns the value type into a 4-byte tag.
  Type type() {
    if (tok_.k != Token::Word) fail("expected a type");
    const std::string w = tok_.text;
    if (w == "struct") {
      advance();
      return struct_body();
    }
    if (w == "array") {
      advance();
      // Refuses only an array directly inside an array; a struct element may itself have array
      // members.
      if (is_word("array")) fail("arrays of arrays are not supported");
      Type t;
      t.kind = Kind::Array;
      // Copies of the type share this element through the pointer.
      t.element = std::make_shared<Type>(type());
      return t;
    }
    advance();
    if (w == "boolean") return leaf(Kind::Boolean);
    if (w == "integer") return leaf(Kind::Integer);
    if (w == "scalar") {
      if (is_word("texture")) {
        advance();
        return tag("scalar texture");
      }
      return leaf(Kind::Scalar);
    }
    if (w == "vector") {
      if (is_word("texture")) {
        advance();
        return tag("vector texture");
      }
      return leaf(Kind::Vector);
    }
    if (w == "color") {
      if (is_word("texture")) {
        advance();
        return tag("color texture");
      }
      return leaf(Kind::Color);
    }
    if (w == "matrix" || w == "transform") return leaf(Kind::Matrix);
    if (w == "shader" || w == "texture" || w == "light" || w == "lightprofile" || w == "data" ||
        w == "string" || w == "material" || w == "geometry")
      return tag(w);
    lex_.fail(tok_.line, "unknown type \"" + w + "\"");
  }

  static Type tag(const std::string& k) {
    Type t;
    t.kind = Kind::Tag;
    t.tag_kind = k;
    return t;
  }

  bool is_word(const char* w) const { return tok_.k == Token::Word && tok_.text == w; }
  bool is_punct(const char* p) const { return tok_.k == Token::Punct && tok_.text == p; }
  void expect_word(const char* w) {
    if (!is_word(w)) fail(std::string("expected \"") + w + "\"");
    advance();
  }
  void expect_punct(const char* p) {
    if (!is_punct(p)) fail(std::string("expected \"") + p + "\"");
    advance();
  }
  void advance() { tok_ = lex_.next(); }
  // Reports the current token and its line; where an earlier line matters, callers use lex_.fail
  // instead.
  [[noreturn]] void fail(const std::string& why) {
    lex_.fail(tok_.line,
              why + (tok_.k == Token::End ? " at end of file" : ", got \"" + tok_.text + "\""));
  }

  // Structs inside structs, each parsed by recursion.
  static constexpr int kMaxStructDepth = 16;

  Lexer lex_;
  std::string file_;
  Token tok_{Token::End, "", 0};
  int struct_depth_ = 0;
};

}  // namespace

// Parses into a separate list first, so a syntax error or duplicate name adds nothing. Appending
// to a deque does not move its elements, so pointers from find() stay valid when more files are
// parsed.
void Declarations::parse_text(const std::string& text, const std::string& file) {
  std::vector<ShaderDecl> parsed;
  Parser(text, file).parse(shaders_, parsed);
  for (auto& d : parsed) shaders_.push_back(std::move(d));
}

void Declarations::parse_file(const std::string& path) {
  parse_text(InputFile(path, "declaration file").read_all(), path);
}

const ShaderDecl* Declarations::find(const std::string& name) const {
  for (const auto& d : shaders_)
    if (d.name == name) return &d;
  return nullptr;
}

}  // namespace vh

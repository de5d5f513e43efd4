/*
 * Reads dialog definitions written in the Windows resource script language into DialogTemplate
 * records. The Lexer cuts the text into tokens on demand, and the Parser walks them by recursive
 * descent with a single token of lookahead in tok_: each parsing method starts on its first token
 * and leaves tok_ on the one after its last. Style words gather as bits to set and bits to clear,
 * merged with defaults once a statement is complete, and Classify then turns class and style into
 * a control kind. A failure travels up the chain as false, with the first message kept in error_.
 */
#include "platform/dialogkit/dialog_template.h"

#include <cctype>
#include <charconv>
#include <string_view>

#include "platform/dialogkit/rc_styles.h"

namespace {

enum class Tok { End, Word, Number, String, Punct };

// A default Token is the End token, which is what Next leaves in place when the text runs out.
struct Token {
  Tok kind = Tok::End;
  std::string text;  // the word, the string's contents or the punctuation character
  int64_t value = 0;
  int line = 0;
};

// Compares without regard to case. The casts matter: std::toupper is not defined for negative char
// values.
bool Same_Word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

class Lexer {
public:
  explicit Lexer(const std::string& s) : s_(s) {}

  // false with error set on a malformed token.
  bool Next(Token& t, std::string& error) {
    Skip_Blanks();
    t = Token{};
    t.line = line_;
    if (p_ >= s_.size()) return true;
    const char c = s_[p_];
    if (c == '"') return Read_String(t, error);
    // A minus is part of a number only directly before a digit; there is no arithmetic, so 10-5
    // reads as 10 and then -5.
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        (c == '-' && p_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_ + 1]))))
      return Read_Number(t, error);
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      const size_t start = p_;
      while (p_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[p_])) || s_[p_] == '_')) ++p_;
      t.kind = Tok::Word;
      t.text = s_.substr(start, p_ - start);
      return true;
    }
    if (std::string_view(",|{}()").find(c) != std::string_view::npos) {
      ++p_;
      t.kind = Tok::Punct;
      t.text = std::string(1, c);
      return true;
    }
    error = "unexpected character '" + std::string(1, c) + "'";
    return false;
  }

private:
  // Moves to the next token while counting lines for the messages. line_start_ stays true until a
  // token is met, so a # may be indented but is an unexpected character after other text on its
  // line. A block comment without an end runs to the end of the script.
  void Skip_Blanks() {
    while (p_ < s_.size()) {
      const char c = s_[p_];
      if (c == '\n') {
        ++line_;
        ++p_;
        line_start_ = true;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++p_;
      } else if (c == '#' && line_start_) {  // preprocessor lines carry nothing the kit needs
        while (p_ < s_.size() && s_[p_] != '\n') ++p_;
      } else if (s_.compare(p_, 2, "//") == 0) {
        while (p_ < s_.size() && s_[p_] != '\n') ++p_;
      } else if (s_.compare(p_, 2, "/*") == 0) {
        p_ += 2;
        while (p_ < s_.size() && s_.compare(p_, 2, "*/") != 0) {
          if (s_[p_] == '\n') ++line_;
          ++p_;
        }
        p_ = p_ < s_.size() ? p_ + 2 : p_;
      } else {
        line_start_ = false;
        return;
      }
    }
  }

  // Starts on the opening quote and unescapes as it goes. A bare line break before the closing
  // quote is an error.
  bool Read_String(Token& t, std::string& error) {
    ++p_;
    t.kind = Tok::String;
    while (true) {
      if (p_ >= s_.size() || s_[p_] == '\n') {
        error = "unterminated string";
        return false;
      }
      const char c = s_[p_++];
      if (c == '"') {
        if (p_ < s_.size() && s_[p_] == '"') {  // "" stands for one quote
          t.text += '"';
          ++p_;
          continue;
        }
        return true;
      }
      if (c == '\\' && p_ < s_.size()) {
        const char e = s_[p_++];
        t.text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        continue;
      }
      t.text += c;
    }
  }

  // Reads decimal or 0x numbers of at most 32 bits, with an optional minus. A leading zero does
  // not mean octal: 010 is 10.
  bool Read_Number(Token& t, std::string& error) {
    const bool negative = s_[p_] == '-';
    if (negative) ++p_;
    int base = 10;
    if (s_.compare(p_, 2, "0x") == 0 || s_.compare(p_, 2, "0X") == 0) {
      base = 16;
      p_ += 2;
    }
    uint64_t v = 0;
    const char* first = s_.data() + p_;
    const char* last = s_.data() + s_.size();
    auto [end, ec] = std::from_chars(first, last, v, base);
    if (ec != std::errc() || v > 0xFFFFFFFFull) {
      error = "bad number";
      return false;
    }
    p_ += size_t(end - first);
    while (p_ < s_.size() && (s_[p_] == 'L' || s_[p_] == 'l' || s_[p_] == 'U' || s_[p_] == 'u')) ++p_;
    // Letters left after the L and U suffixes spoil the number: 16L is 16, but 12ab is refused
    // rather than split in two.
    if (p_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[p_])) || s_[p_] == '_')) {
      error = "bad number";
      return false;
    }
    t.kind = Tok::Number;
    t.value = negative ? -int64_t(v) : int64_t(v);
    return true;
  }

  const std::string& s_;
  size_t p_ = 0;
  int line_ = 1;
  bool line_start_ = true;
};

// A style expression as two masks. Bits to clear are kept apart so that NOT can also remove
// defaults that are merged in later: NOT WS_TABSTOP takes the tab stop from a PUSHBUTTON.
struct Style {
  uint32_t set = 0;
  uint32_t clear = 0;
};

class Parser {
public:
  Parser(const std::string& script, std::string& error) : lex_(script), error_(error) {}

  // Templates completed before an error stay in out; the one that failed is not added.
  int Run(std::vector<DialogTemplate>& out) {
    if (!Advance()) return -1;
    while (tok_.kind != Tok::End) {
      DialogTemplate d;
      if (!Dialog(d)) return -1;
      out.push_back(std::move(d));
    }
    return 0;
  }

private:
  bool Fail(const std::string& what) { return Fail_At(tok_.line, what); }

  // Keeps the first message only, so an outer method may fail again without hiding the cause. The
  // false result lets callers return it directly.
  bool Fail_At(int line, const std::string& what) {
    if (error_.empty()) error_ = "line " + std::to_string(line) + ": " + what;
    return false;
  }

  bool Advance() {
    std::string lex_error;
    // Next sets the token's line before it can fail, so Fail reports the line of the bad token.
    if (!lex_.Next(tok_, lex_error)) return Fail(lex_error);
    return true;
  }

  bool Is_Word(const char* w) const { return tok_.kind == Tok::Word && Same_Word(tok_.text, w); }
  bool Is_Punct(char c) const { return tok_.kind == Tok::Punct && tok_.text[0] == c; }

  bool Expect_Punct(char c) {
    if (!Is_Punct(c)) return Fail(std::string("expected '") + c + "'");
    return Advance();
  }

  bool Number(int& v) {
    if (tok_.kind != Tok::Number) return Fail("expected a number");
    if (tok_.value < -32768 || tok_.value > 65535) return Fail("number out of range");
    v = int(tok_.value);
    return Advance();
  }

  bool Id(int& v) {
    if (!Number(v)) return false;
    if (v > 32767) v -= 65536;  // ids are 16 bits: 65535 is -1
    return true;
  }

  bool Text(std::string& s) {
    if (tok_.kind != Tok::String) return Fail("expected a quoted text");
    s = tok_.text;
    return Advance();
  }

  bool Rect(int& x, int& y, int& w, int& h) {
    return Number(x) && Expect_Punct(',') && Number(y) && Expect_Punct(',') && Number(w) &&
           Expect_Punct(',') && Number(h);
  }

  // NOT and parentheses nest by recursion: a bound keeps a runaway nesting from exhausting the stack.
  static constexpr int Max_Style_Depth = 32;

  // Counts the depth up on entry and down on each way out of Style_Term. Parentheses recurse
  // through Style_Expr back into Style_Term, so the one counter covers both forms; the 33rd level
  // fails.
  struct Nesting {
    int& depth;
    explicit Nesting(int& d) : depth(++d) {}
    ~Nesting() { --depth; }
  };

  bool Style_Term(Style& s) {
    const Nesting nesting(style_depth_);
    if (style_depth_ > Max_Style_Depth) return Fail("style nested too deeply");
    if (Is_Word("NOT")) {
      if (!Advance()) return false;
      Style inner;
      if (!Style_Term(inner)) return false;
      // Only the set bits of the operand are used, so a double NOT changes nothing. NOT binds to
      // one term: NOT A | B clears A and sets B. Since the clear mask is applied last, NOT wins
      // whatever the order.
      s.clear |= inner.set;
      s.set &= ~inner.set;
      return true;
    }
    if (Is_Punct('(')) {
      if (!Advance()) return false;
      Style inner;
      if (!Style_Expr(inner) || !Expect_Punct(')')) return false;
      s.set |= inner.set;
      s.clear |= inner.clear;
      return true;
    }
    if (tok_.kind == Tok::Number) {
      // Read directly rather than through Number, whose 16 bit range would refuse a mask such as
      // 0x80000000.
      s.set |= uint32_t(tok_.value);
      return Advance();
    }
    if (tok_.kind == Tok::Word) {
      uint32_t bits = 0;
      if (!rc::Style_Word(tok_.text, bits)) return Fail("unknown style word " + tok_.text);
      s.set |= bits;
      return Advance();
    }
    return Fail("expected a style");
  }

  bool Style_Expr(Style& s) {
    if (!Style_Term(s)) return false;
    while (Is_Punct('|')) {
      if (!Advance() || !Style_Term(s)) return false;
    }
    return true;
  }

  // ", style [, extended style]" after a control's rectangle, both optional.
  bool Optional_Styles(Style& style, Style& ex) {
    if (!Is_Punct(',')) return true;
    if (!Advance() || !Style_Expr(style)) return false;
    if (!Is_Punct(',')) return true;
    return Advance() && Style_Expr(ex);
  }

  bool Dialog(DialogTemplate& d) {
    if (tok_.kind == Tok::Word || tok_.kind == Tok::String) {
      d.Name = tok_.text;
    } else if (tok_.kind == Tok::Number) {
      // A numeric name is kept as decimal text, so 0x10 is stored as 16.
      d.Name = std::to_string(tok_.value);
    } else {
      return Fail("expected a dialog name");
    }
    if (!Advance()) return false;
    if (!Is_Word("DIALOG")) return Fail("expected DIALOG");
    if (!Advance()) return false;
    static constexpr const char* memory_options[] = {"DISCARDABLE", "MOVEABLE", "FIXED", "PURE",
                                                     "IMPURE", "PRELOAD", "LOADONCALL"};
    // Memory options may come in any number and order; they are read past and not stored.
    for (bool more = true; more;) {
      more = false;
      for (const char* o : memory_options)
        if (Is_Word(o)) {
          if (!Advance()) return false;
          more = true;
        }
    }
    if (!Rect(d.X, d.Y, d.Width, d.Height)) return false;

    bool has_style = false;
    Style style;
    while (!Is_Word("BEGIN") && !Is_Punct('{')) {
      if (Is_Word("STYLE")) {
        if (!Advance() || !Style_Expr(style)) return false;
        has_style = true;
      } else if (Is_Word("CAPTION")) {
        if (!Advance() || !Text(d.Caption)) return false;
        // The caption implies its style bits, without which Build gives the window no title bar.
        style.set |= rc::WS_CAPTION;
      } else if (Is_Word("FONT")) {
        if (!Advance() || !Number(d.Font_Size) || !Expect_Punct(',') || !Text(d.Font_Face)) return false;
        style.set |= rc::DS_SETFONT;
      } else if (Is_Word("CLASS")) {
        if (!Advance() || !Text(d.Class_Name)) return false;
      } else if (tok_.kind == Tok::End) {
        return Fail("expected BEGIN");
      } else {
        return Fail("unknown statement " + tok_.text);
      }
    }
    // Decided after the loop, because STYLE may come anywhere among the statements.
    if (!has_style) style.set |= rc::WS_POPUP | rc::WS_BORDER | rc::WS_SYSMENU;
    d.Style = style.set & ~style.clear;
    if (!Advance()) return false;

    while (!Is_Word("END") && !Is_Punct('}')) {
      if (tok_.kind == Tok::End) return Fail("expected END");
      ControlTemplate c;
      if (!Control(c)) return false;
      d.Controls.push_back(std::move(c));
    }
    return Advance();
  }

  // A short control statement: the window class it stands for, the style bits it starts with, and
  // whether a text precedes the id.
  struct Statement {
    const char* word;
    const char* class_name;
    uint32_t defaults;
    bool has_text;
  };

  bool Control(ControlTemplate& c) {
    using namespace rc;
    static constexpr Statement statements[] = {
        {"LTEXT", "STATIC", SS_LEFT | WS_GROUP, true},
        {"PUSHBUTTON", "BUTTON", BS_PUSHBUTTON | WS_TABSTOP, true},
        {"DEFPUSHBUTTON", "BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP, true},
        {"GROUPBOX", "BUTTON", BS_GROUPBOX, true},
        {"AUTOCHECKBOX", "BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, true},
        {"AUTORADIOBUTTON", "BUTTON", BS_AUTORADIOBUTTON | WS_TABSTOP, true},
        {"EDITTEXT", "EDIT", ES_LEFT | WS_BORDER | WS_TABSTOP, false},
        {"LISTBOX", "LISTBOX", LBS_NOTIFY | WS_BORDER, false},
        {"COMBOBOX", "COMBOBOX", CBS_SIMPLE | WS_TABSTOP, false},
    };
    // Saved now because tok_ has moved past the control by the time Classify can fail.
    c.Line = tok_.line;
    Style style, ex;
    if (Is_Word("CONTROL")) {
      if (!Advance() || !Text(c.Text) || !Expect_Punct(',') || !Id(c.Id) || !Expect_Punct(','))
        return false;
      if (tok_.kind != Tok::String && tok_.kind != Tok::Word) return Fail("expected a control class");
      c.Class_Name = tok_.text;
      if (!Advance() || !Expect_Punct(',') || !Style_Expr(style) || !Expect_Punct(',') ||
          !Rect(c.X, c.Y, c.Width, c.Height))
        return false;
      if (Is_Punct(',') && (!Advance() || !Style_Expr(ex))) return false;
      // Controls are visible children unless the script says NOT WS_VISIBLE; the clear mask goes
      // last to allow that.
      c.Style = (style.set | WS_CHILD | WS_VISIBLE) & ~style.clear;
    } else {
      const Statement* st = nullptr;
      for (const Statement& s : statements)
        if (Is_Word(s.word)) st = &s;
      if (!st) return Fail(tok_.kind == Tok::End ? "expected END" : "unknown control statement " + tok_.text);
      if (!Advance()) return false;
      if (st->has_text && (!Text(c.Text) || !Expect_Punct(','))) return false;
      if (!Id(c.Id) || !Expect_Punct(',') || !Rect(c.X, c.Y, c.Width, c.Height) || !Optional_Styles(style, ex))
        return false;
      c.Class_Name = st->class_name;
      uint32_t bits = st->defaults | style.set;
      // The statement decides the type of a button; a combo's own type bits replace the default.
      if (c.Class_Name == "BUTTON") bits = (bits & ~BS_TYPE_MASK) | (st->defaults & BS_TYPE_MASK);
      // Plain OR would mix types: with the Win32 values, CBS_SIMPLE 1 | CBS_DROPDOWN 2 gives 3,
      // which is CBS_DROPDOWNLIST.
      if (c.Class_Name == "COMBOBOX" && (style.set & CBS_TYPE_MASK))
        bits = (bits & ~CBS_TYPE_MASK) | (style.set & CBS_TYPE_MASK);
      c.Style = (bits | WS_CHILD | WS_VISIBLE) & ~style.clear;
    }
    c.Ex_Style = ex.set & ~ex.clear;
    return Classify(c);
  }

  // Chooses the kind from the class name, and for buttons and shades from the type bits too.
  // BS_DEFPUSHBUTTON and BS_PUSHBUTTON share a kind; the difference stays in Style.
  bool Classify(ControlTemplate& c) {
    using namespace rc;
    const std::string& k = c.Class_Name;
    if (Same_Word(k, "BUTTON") || Same_Word(k, "BorBtn")) {
      switch (c.Style & BS_TYPE_MASK) {
        case BS_PUSHBUTTON:
        case BS_DEFPUSHBUTTON: c.Kind = ControlKind::PushButton; return true;
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
        case BS_3STATE:
        case BS_AUTO3STATE: c.Kind = ControlKind::CheckBox; return true;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON: c.Kind = ControlKind::RadioButton; return true;
        case BS_GROUPBOX: c.Kind = ControlKind::GroupBox; return true;
        default: return Fail_At(c.Line, "unsupported button style");
      }
    }
    if (Same_Word(k, "BorCheck")) return Set(c, ControlKind::CheckBox);
    if (Same_Word(k, "BorRadio")) return Set(c, ControlKind::RadioButton);
    if (Same_Word(k, "STATIC") || Same_Word(k, "BorStatic")) return Set(c, ControlKind::Static);
    if (Same_Word(k, "EDIT")) return Set(c, ControlKind::Edit);
    if (Same_Word(k, "LISTBOX")) return Set(c, ControlKind::ListBox);
    if (Same_Word(k, "COMBOBOX")) return Set(c, ControlKind::ComboBox);
    if (Same_Word(k, "msctls_progress32")) return Set(c, ControlKind::ProgressBar);
    if (Same_Word(k, "BorShade")) {
      switch (c.Style & BSS_TYPE_MASK) {
        case BSS_GROUP: return Set(c, ControlKind::GroupBox);
        case BSS_HDIP:
        case BSS_HBUMP: return Set(c, ControlKind::HorizontalLine);
        case BSS_VDIP:
        case BSS_VBUMP: return Set(c, ControlKind::VerticalLine);
        default: return Fail_At(c.Line, "unsupported shade style");
      }
    }
    return Fail_At(c.Line, "unknown control class " + k);
  }

  static bool Set(ControlTemplate& c, ControlKind k) {
    c.Kind = k;
    return true;
  }

  Lexer lex_;
  std::string& error_;
  Token tok_;
  int style_depth_ = 0;
};

}  // namespace

// Appends to out without emptying it. error is cleared first because Fail writes only into an
// empty message. Returns 0, or -1 with error set.
int Parse_Templates(const std::string& script, std::vector<DialogTemplate>& out, std::string& error) {
  error.clear();
  Parser p(script, error);
  return p.Run(out);
}

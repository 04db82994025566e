// https://url.spec.whatwg.org/#concept-basic-url-parser, without state override: the URL is
// serialised into its own buffer as it is parsed, and every buffer of the standard's algorithm
// is either a slice of the input or the tail of that output.

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/url/host.hpp"
#include "platform/url/percent_encoding.hpp"
#include "platform/url/url.hpp"

namespace tuvir::platform {
namespace {

// Stands for the end of input; run() hands it to the current state exactly once, when p_ reaches
// the input's size.
constexpr int kEof = -1;

constexpr bool is_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
constexpr char lower(int c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
}

// https://url.spec.whatwg.org/#special-scheme; -1 for file, which has no default port.
struct SpecialScheme {
  std::string_view name;
  int default_port;
};
constexpr SpecialScheme kSpecialSchemes[] = {{"http", 80}, {"https", 443}, {"ws", 80},
                                             {"wss", 443}, {"ftp", 21},    {"file", -1}};

const SpecialScheme* find_special(std::string_view scheme) {
  for (const auto& s : kSpecialSchemes) {
    if (s.name == scheme) return &s;
  }
  return nullptr;
}

// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  return s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// Only `a` is folded, so lower_b must already be lower case.
bool equals_ignore_case(std::string_view a, std::string_view lower_b) {
  if (a.size() != lower_b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(static_cast<unsigned char>(a[i])) != lower_b[i]) return false;
  }
  return true;
}

// https://url.spec.whatwg.org/#single-dot-path-segment
bool is_single_dot(std::string_view s) {
  // Percent-encoded dots count in either case, so "%2E" is a single dot.
  return s == "." || equals_ignore_case(s, "%2e");
}

// https://url.spec.whatwg.org/#double-dot-path-segment
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") ||
         equals_ignore_case(s, "%2e%2e");
}

// Bytes at which a scan for the end of a run of ordinary code points stops.
using StopSet = std::array<bool, 256>;
constexpr StopSet stops(std::string_view bytes) {
  StopSet set{};
  for (char c : bytes) set[static_cast<unsigned char>(c)] = true;
  return set;
}
// The special variants add '\\', which special schemes read as '/'.
constexpr StopSet kAuthorityStops = stops("@/?#");
constexpr StopSet kSpecialAuthorityStops = stops("@/?#\\");
constexpr StopSet kHostStops = stops(":[]/?#");
constexpr StopSet kSpecialHostStops = stops(":[]/?#\\");
constexpr StopSet kPathStops = stops("/?#");
constexpr StopSet kSpecialPathStops = stops("/\\?#");
constexpr StopSet kOpaquePathStops = stops("?#");
constexpr StopSet kQueryStops = stops("#");
constexpr StopSet kTabOrNewline = stops("\t\n\r");

// https://url.spec.whatwg.org/#c0-control-or-space
constexpr bool is_c0_or_space(char c) {
  // Bytes up to 0x20 are the C0 controls and space; bytes above, including UTF-8 bytes, stay.
  return static_cast<unsigned char>(c) <= 0x20;
}

}  // namespace

// Runs the basic URL parser's state machine over in_ and writes the serialised URL straight into
// url_.href_, recording each part's boundaries as offsets into it. Each state handler returns
// false on failure. The path, query and fragment are percent-encoded into the output as they are
// read.
class UrlBuilder {
 public:
  UrlBuilder(std::string_view input, const Url* base) : in_(input), base_(base) {}

  std::optional<Url> run();

 private:
  enum class State {
    kSchemeStart,
    kScheme,
    kNoScheme,
    kSpecialRelativeOrAuthority,
    kPathOrAuthority,
    kRelative,
    kRelativeSlash,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kAuthority,
    kHost,
    kPort,
    kFile,
    kFileSlash,
    kFileHost,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
  };

  // Moves to `state`; `next` is the index of the next code point that the machine reads, so
  // "decrease pointer by 1" is next = p_ and an ordinary step is next = p_ + 1.
  void go(State state, std::ptrdiff_t next) {
    state_ = state;
    // p_ is set one before next because run() increments it after the handler returns.
    p_ = next - 1;
    // Every state change empties the buffer by starting it at next.
    buffer_start_ = static_cast<std::size_t>(next);
  }
  [[nodiscard]] int at(std::ptrdiff_t i) const {
    // Out-of-range indices, including -1 and the end of input, read as kEof.
    return i >= 0 && static_cast<std::size_t>(i) < in_.size()
               ? static_cast<unsigned char>(in_[static_cast<std::size_t>(i)])
               : kEof;
  }
  [[nodiscard]] std::string_view buffer() const {
    // The buffer runs from buffer_start_ up to, but not including, the current code point.
    return in_.substr(buffer_start_, static_cast<std::size_t>(p_) - buffer_start_);
  }
  [[nodiscard]] std::string_view rest() const { return in_.substr(static_cast<std::size_t>(p_)); }
  // A backslash is a slash only for special schemes, so url_.special_ must already be set when
  // this is called.
  [[nodiscard]] bool is_slash(int c) const { return c == '/' || (url_.special_ && c == '\\'); }
  // The end of the run of bytes from p_ that stops at none of `stops`.
  // Scans from `from` (default: the current code point) to the first byte in `stop`.
  [[nodiscard]] std::size_t run_end(const StopSet& stop, std::ptrdiff_t from = -1) const {
    // from defaults to p_; callers that have already consumed the current code point pass p_ + 1.
    auto end = static_cast<std::size_t>(from < 0 ? p_ : from);
    while (end < in_.size() && !stop[static_cast<unsigned char>(in_[end])]) ++end;
    return end;
  }

  bool scheme_start(int c);
  bool scheme(int c);
  bool no_scheme(int c);
  bool special_relative_or_authority(int c);
  bool path_or_authority(int c);
  bool relative(int c);
  bool relative_slash(int c);
  bool special_authority_slashes(int c);
  bool special_authority_ignore_slashes(int c);
  bool authority(int c);
  bool host(int c);
  bool port(int c);
  bool file(int c);
  bool file_slash(int c);
  bool file_host(int c);
  bool path_start(int c);
  bool path(int c);
  bool opaque_path(int c);
  bool query(int c);
  bool fragment(int c);

  void set_scheme(std::size_t scheme_end);
  void begin_authority();
  void append_userinfo(std::string_view bytes);
  [[nodiscard]] bool write_host(std::string_view input);
  void copy_base_authority();
  void copy_base_path();
  void copy_base_query();
  void begin_path();
  void begin_segment();
  void shorten_path();
  void begin_query();
  void begin_fragment();
  void finish();

  // href_ is the only output buffer, and every offset in url_ points into it.
  std::string& out() { return url_.href_; }

  std::string_view in_;
  // May be null. States that copy from the base check for it first, except relative, which is
  // reached only when a base exists.
  const Url* base_;
  Url url_;
  State state_ = State::kSchemeStart;
  std::ptrdiff_t p_ = 0;
  std::size_t buffer_start_ = 0;
  // The scheme's default port, or -1 for file and non-special schemes; no parsed port can equal
  // -1.
  int default_port_ = -1;
  bool file_ = false;
  // These flags mirror the standard's atSignSeen, insideBrackets and passwordTokenSeen.
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  // Set once the ':' before the password is in out; an empty password never sets it.
  bool password_started_ = false;
  bool path_begun_ = false;
  // Whether a '/' for the current segment has been written and the segment is still open;
  // segment_start_ is the offset just after that '/'.
  bool in_segment_ = false;
  // The offset just after "//", where userinfo would begin; write_host compares against it to
  // decide whether an '@' is needed.
  std::size_t userinfo_start_ = 0;
  std::size_t segment_start_ = 0;
  // The number of path segments written, one per leading '/', so shorten_path knows when nothing
  // is left to pop.
  std::size_t segments_ = 0;
};

// Feeds each code point to the current state's handler, ending with one kEof at index n; handlers
// may move p_ ahead to skip runs of ordinary bytes.
std::optional<Url> UrlBuilder::run() {
  const std::size_t n = in_.size();
  // The result's one buffer; only percent-encoding or a base's parts can outgrow it.
  out().reserve(n + (base_ != nullptr ? base_->href_.size() : 0) + 8);
  for (;;) {
    const int c = at(p_);
    bool ok = true;
    switch (state_) {
      case State::kSchemeStart:
        ok = scheme_start(c);
        break;
      case State::kScheme:
        ok = scheme(c);
        break;
      case State::kNoScheme:
        ok = no_scheme(c);
        break;
      case State::kSpecialRelativeOrAuthority:
        ok = special_relative_or_authority(c);
        break;
      case State::kPathOrAuthority:
        ok = path_or_authority(c);
        break;
      case State::kRelative:
        ok = relative(c);
        break;
      case State::kRelativeSlash:
        ok = relative_slash(c);
        break;
      case State::kSpecialAuthoritySlashes:
        ok = special_authority_slashes(c);
        break;
      case State::kSpecialAuthorityIgnoreSlashes:
        ok = special_authority_ignore_slashes(c);
        break;
      case State::kAuthority:
        ok = authority(c);
        break;
      case State::kHost:
        ok = host(c);
        break;
      case State::kPort:
        ok = port(c);
        break;
      case State::kFile:
        ok = file(c);
        break;
      case State::kFileSlash:
        ok = file_slash(c);
        break;
      case State::kFileHost:
        ok = file_host(c);
        break;
      case State::kPathStart:
        ok = path_start(c);
        break;
      case State::kPath:
        ok = path(c);
        break;
      case State::kOpaquePath:
        ok = opaque_path(c);
        break;
      case State::kQuery:
        ok = query(c);
        break;
      case State::kFragment:
        ok = fragment(c);
        break;
    }
    if (!ok) return std::nullopt;
    // Checking after the handler lets the kEof step run once; a handler that rewinds p_ with go
    // keeps the loop going.
    if (p_ >= static_cast<std::ptrdiff_t>(n)) break;
    ++p_;
  }
  // finish() fixes the offsets of parts that never appeared and adds the "/." guard.
  finish();
  return std::move(url_);
}

// https://url.spec.whatwg.org/#scheme-start-state
bool UrlBuilder::scheme_start(int c) {
  if (is_alpha(c)) {
    out().push_back(lower(c));
    state_ = State::kScheme;
  } else {
    // Going to no-scheme at p_ reads the same code point again in the new state.
    go(State::kNoScheme, p_);
  }
  return true;
}

void UrlBuilder::set_scheme(std::size_t scheme_end) {
  url_.scheme_end_ = static_cast<std::uint32_t>(scheme_end);
  // The scheme is the lower-cased text at the start of out, so "HTTP:" matches "http".
  const SpecialScheme* special = find_special(std::string_view(out()).substr(0, scheme_end));
  url_.special_ = special != nullptr;
  // Only file has a negative default port in the table, so that marks file.
  file_ = special != nullptr && special->default_port < 0;
  default_port_ = special != nullptr ? special->default_port : -1;
}

// https://url.spec.whatwg.org/#scheme-state
bool UrlBuilder::scheme(int c) {
  if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
    out().push_back(lower(c));
    return true;
  }
  if (c == ':') {
    set_scheme(out().size());
    out().push_back(':');
    // file goes on regardless of the base; a special scheme equal to the base's may be relative,
    // as in "http:foo" against an http base.
    if (file_) {
      go(State::kFile, p_ + 1);
    } else if (url_.special_ && base_ != nullptr && base_->scheme() == url_.scheme()) {
      go(State::kSpecialRelativeOrAuthority, p_ + 1);
    } else if (url_.special_) {
      go(State::kSpecialAuthoritySlashes, p_ + 1);
    } else if (at(p_ + 1) == '/') {
      go(State::kPathOrAuthority, p_ + 2);
    } else {
      url_.opaque_path_ = true;
      begin_path();
      go(State::kOpaquePath, p_ + 1);
    }
    return true;
  }
  // Not a scheme after all: start over from the first code point.
  out().clear();
  // For "foo/bar", the letters "foo" written so far are dropped and the whole input is read again
  // as a relative reference.
  go(State::kNoScheme, 0);
  return true;
}

// https://url.spec.whatwg.org/#no-scheme-state
bool UrlBuilder::no_scheme(int c) {
  // Without a base nothing relative can resolve, and a base with an opaque path accepts only a
  // fragment-only input such as "#x".
  if (base_ == nullptr || (base_->opaque_path_ && c != '#')) return false;
  if (base_->opaque_path_) {
    // Scheme, path and query of the base, and a new empty fragment.
    out().assign(base_->href_, 0, base_->hash_start_);
    url_.scheme_end_ = base_->scheme_end_;
    // An opaque-path base has no host, so every authority offset collapses to just after the
    // scheme's ':'.
    url_.username_end_ = url_.host_start_ = url_.host_end_ = url_.port_end_ =
        base_->scheme_end_ + 1;
    url_.pathname_start_ = base_->pathname_start_;
    url_.search_start_ = base_->search_start_;
    url_.has_query_ = base_->has_query_;
    url_.opaque_path_ = true;
    // path_begun_ keeps finish()'s begin_path from moving pathname_start_.
    path_begun_ = true;
    begin_fragment();
    go(State::kFragment, p_ + 1);
  } else if (base_->scheme() != "file") {
    // A non-file base resolves through the relative state, which reads this code point again.
    go(State::kRelative, p_);
  } else {
    go(State::kFile, p_);
  }
  return true;
}

// https://url.spec.whatwg.org/#special-relative-or-authority-state
bool UrlBuilder::special_relative_or_authority(int c) {
  // Two slashes after a matching special scheme start an authority; anything else, as in
  // "http:foo", is relative to the base.
  if (c == '/' && at(p_ + 1) == '/') {
    go(State::kSpecialAuthorityIgnoreSlashes, p_ + 2);
  } else {
    go(State::kRelative, p_);
  }
  return true;
}

// https://url.spec.whatwg.org/#path-or-authority-state
bool UrlBuilder::path_or_authority(int c) {
  if (c == '/') {
    begin_authority();
    go(State::kAuthority, p_ + 1);
  } else {
    begin_path();
    go(State::kPath, p_);
  }
  return true;
}

// https://url.spec.whatwg.org/#relative-state
bool UrlBuilder::relative(int c) {
  // 2. The scheme is the base's (written here unless the scheme state already did).
  if (out().empty()) {
    out().append(base_->href_, 0, base_->scheme_end_ + 1);
    // set_scheme recomputes special_, file_ and the default port from the base's scheme.
    set_scheme(base_->scheme_end_);
  }
  if (is_slash(c)) {
    go(State::kRelativeSlash, p_ + 1);
    return true;
  }
  // Anything but a slash inherits the base's host and path; what follows decides how much of the
  // base's query stays.
  copy_base_authority();
  copy_base_path();
  if (c == '?') {
    begin_query();
    go(State::kQuery, p_ + 1);
  } else if (c == '#') {
    copy_base_query();
    begin_fragment();
    go(State::kFragment, p_ + 1);
  } else if (c != kEof) {
    // A relative path replaces the base's last segment: base path "/a/b" with input "c" becomes
    // "/a/c".
    shorten_path();
    go(State::kPath, p_);
  } else {
    // At the end of input the base's query stays, but not its fragment.
    copy_base_query();
  }
  return true;
}

// https://url.spec.whatwg.org/#relative-slash-state
bool UrlBuilder::relative_slash(int c) {
  // For special schemes, a second '/' or '\\' after the first slash starts an authority.
  if (url_.special_ && (c == '/' || c == '\\')) {
    go(State::kSpecialAuthorityIgnoreSlashes, p_ + 1);
  } else if (c == '/') {
    begin_authority();
    go(State::kAuthority, p_ + 1);
  } else {
    // A single slash keeps the base's host but starts a new path from the root.
    copy_base_authority();
    begin_path();
    go(State::kPath, p_);
  }
  return true;
}

// https://url.spec.whatwg.org/#special-authority-slashes-state
bool UrlBuilder::special_authority_slashes(int c) {
  go(State::kSpecialAuthorityIgnoreSlashes, c == '/' && at(p_ + 1) == '/' ? p_ + 2 : p_);
  return true;
}

// https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
bool UrlBuilder::special_authority_ignore_slashes(int c) {
  if (c != '/' && c != '\\') {
    begin_authority();
    go(State::kAuthority, p_);
  }
  return true;
}

void UrlBuilder::begin_authority() {
  out() += "//";
  url_.has_host_ = true;
  userinfo_start_ = out().size();
}

// Appends one "@"-delimited piece of userinfo; its first ":" switches to the password.
void UrlBuilder::append_userinfo(std::string_view bytes) {
  // Only the first ':' across all pieces separates username from password; later colons become
  // part of the password.
  if (!password_token_seen_) {
    const std::size_t colon = bytes.find(':');
    detail::append_percent_encoded(out(), bytes.substr(0, colon), detail::kUserinfoSet);
    if (colon == std::string_view::npos) return;
    password_token_seen_ = true;
    bytes.remove_prefix(colon + 1);
  }
  // An empty password writes nothing, so "u:@h" serialises as "u@h".
  if (bytes.empty()) return;
  if (!password_started_) {
    // username_end_ is fixed here when a password follows, and in write_host otherwise.
    url_.username_end_ = static_cast<std::uint32_t>(out().size());
    out().push_back(':');
    password_started_ = true;
  }
  detail::append_percent_encoded(out(), bytes, detail::kUserinfoSet);
}

// https://url.spec.whatwg.org/#authority-state
bool UrlBuilder::authority(int c) {
  if (c == '@') {
    // 1. A second "@" belongs to the userinfo.
    if (at_sign_seen_) append_userinfo("%40");
    at_sign_seen_ = true;
    // The buffer holds all text since the last '@', so "a@b@host" gives the username the pieces
    // "a", "%40" and "b" in turn.
    append_userinfo(buffer());
    buffer_start_ = static_cast<std::size_t>(p_) + 1;
  } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special_ && c == '\\')) {
    // 2. Credentials without a host are a failure; otherwise the buffer is read again as host.
    if (at_sign_seen_ && buffer().empty()) return false;
    // Rewinding to buffer_start_ makes the host state read everything after the last '@', or the
    // whole authority when there is no '@'.
    go(State::kHost, static_cast<std::ptrdiff_t>(buffer_start_));
  } else {
    // 3. Ordinary code points only grow the buffer: skip to the next one that matters.
    p_ = static_cast<std::ptrdiff_t>(
             run_end(url_.special_ ? kSpecialAuthorityStops : kAuthorityStops, p_ + 1)) -
         1;
  }
  return true;
}

// Writes the credentials' "@" and the parsed host.
bool UrlBuilder::write_host(std::string_view input) {
  // Without a password, the username ends where the '@' or the host goes.
  if (!password_started_) url_.username_end_ = static_cast<std::uint32_t>(out().size());
  if (out().size() > userinfo_start_) out().push_back('@');
  url_.host_start_ = static_cast<std::uint32_t>(out().size());
  // Non-special schemes get an opaque host.
  if (!detail::append_host(out(), input, !url_.special_)) return false;
  // Without a port, port_end_ equals host_end_; port() moves it later.
  url_.host_end_ = url_.port_end_ = static_cast<std::uint32_t>(out().size());
  return true;
}

// https://url.spec.whatwg.org/#host-state
bool UrlBuilder::host(int c) {
  // A ':' inside brackets belongs to an IPv6 address, not a port separator.
  if (c == ':' && !inside_brackets_) {
    // 2.
    if (buffer().empty()) return false;
    if (!write_host(buffer())) return false;
    go(State::kPort, p_ + 1);
  } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special_ && c == '\\')) {
    // 3. A special URL needs a host; a non-special one may have an empty host.
    if (url_.special_ && buffer().empty()) return false;
    if (!write_host(buffer())) return false;
    go(State::kPathStart, p_);
  } else if (c == '[') {
    // The brackets only toggle the flag; they stay in the buffer for append_host.
    inside_brackets_ = true;
  } else if (c == ']') {
    inside_brackets_ = false;
  } else {
    // Stops one byte before the next delimiter so that run() lands on it; '[' and ']' are stops,
    // so the bracket flag stays right.
    p_ = static_cast<std::ptrdiff_t>(
             run_end(url_.special_ ? kSpecialHostStops : kHostStops, p_ + 1)) -
         1;
  }
  return true;
}

// https://url.spec.whatwg.org/#port-state
bool UrlBuilder::port(int c) {
  // Digits only extend the buffer, which begins after the ':'.
  if (is_digit(c)) return true;
  if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special_ && c == '\\')) {
    const std::string_view digits = buffer();
    if (!digits.empty()) {
      std::uint32_t value = 0;
      for (char d : digits) {
        value = value * 10 + static_cast<std::uint32_t>(d - '0');
        // Checking after each digit keeps the value at most 65535 before the next multiply, so a
        // long digit run fails without overflow.
        if (value > 65535) return false;
      }
      // The scheme's default port is no port.
      if (static_cast<int>(value) != default_port_) {
        url_.port_ = static_cast<std::uint16_t>(value);
        out().push_back(':');
        out() += std::to_string(value);
        url_.port_end_ = static_cast<std::uint32_t>(out().size());
      }
    }
    go(State::kPathStart, p_);
    return true;
  }
  // Any other byte, such as a letter, fails.
  return false;
}

// https://url.spec.whatwg.org/#file-state
bool UrlBuilder::file(int c) {
  // 1., 2. The scheme is "file" and the host empty until something else sets it.
  if (out().empty()) {
    out() = "file:";
    set_scheme(4);
  }
  begin_authority();
  // A file URL always has a host, possibly empty, so "//" goes in now and every authority offset
  // starts empty.
  url_.username_end_ = url_.host_start_ = url_.host_end_ = url_.port_end_ =
      static_cast<std::uint32_t>(out().size());
  if (c == '/' || c == '\\') {
    go(State::kFileSlash, p_ + 1);
    return true;
  }
  if (base_ != nullptr && base_->scheme() == "file") {
    copy_base_authority();
    copy_base_path();
    if (c == '?') {
      begin_query();
      go(State::kQuery, p_ + 1);
    } else if (c == '#') {
      copy_base_query();
      begin_fragment();
      go(State::kFragment, p_ + 1);
    } else if (c != kEof) {
      // Unless the rest starts with a drive letter, the input replaces the base path's last
      // segment; a drive letter discards the whole base path.
      if (!starts_with_windows_drive_letter(rest())) {
        shorten_path();
      } else {
        out().resize(url_.pathname_start_);
        // With segments_ reset alongside the path, the next segment can be taken as a drive
        // letter.
        segments_ = 0;
      }
      go(State::kPath, p_);
    } else {
      copy_base_query();
    }
    return true;
  }
  // Without a file base, the path starts here, after the empty host.
  begin_path();
  go(State::kPath, p_);
  return true;
}

// https://url.spec.whatwg.org/#file-slash-state
bool UrlBuilder::file_slash(int c) {
  if (c == '/' || c == '\\') {
    go(State::kFileHost, p_ + 1);
    return true;
  }
  if (base_ != nullptr && base_->scheme() == "file") {
    copy_base_authority();
    begin_path();
    // 2.1.2. The base's drive letter carries over unless the input brings its own.
    const std::string_view base_path = base_->pathname();
    if (!starts_with_windows_drive_letter(rest()) && base_path.size() >= 3 &&
        is_normalized_windows_drive_letter(base_path.substr(1, 2)) &&
        (base_path.size() == 3 || base_path[3] == '/')) {
      // The base's "/C:" becomes this path's first segment and is counted in segments_.
      out().append(base_path.substr(0, 3));
      segments_ = 1;
    }
  } else {
    begin_path();
  }
  go(State::kPath, p_);
  return true;
}

// https://url.spec.whatwg.org/#file-host-state
bool UrlBuilder::file_host(int c) {
  // Everything up to a delimiter stays in the buffer.
  if (!(c == kEof || c == '/' || c == '\\' || c == '?' || c == '#')) return true;
  const std::string_view buf = buffer();
  if (is_windows_drive_letter(buf)) {
    // The drive letter quirk: the buffer is kept and becomes the first path segment.
    begin_path();
    begin_segment();
    out().append(buf);
    state_ = State::kPath;
    // Stepping p_ back makes the path state read the delimiter again, which closes the
    // drive-letter segment.
    --p_;
    return true;
  }
  if (!buf.empty()) {
    if (!write_host(buf)) return false;
    // A host of exactly "localhost" is dropped, leaving an empty host.
    if (std::string_view(out()).substr(url_.host_start_) == "localhost") {
      out().resize(url_.host_start_);
      url_.host_end_ = url_.port_end_ = url_.host_start_;
    }
  }
  go(State::kPathStart, p_);
  return true;
}

// https://url.spec.whatwg.org/#path-start-state
bool UrlBuilder::path_start(int c) {
  begin_path();
  if (url_.special_) {
    go(State::kPath, c == '/' || c == '\\' ? p_ + 1 : p_);
  } else if (c == '?') {
    begin_query();
    go(State::kQuery, p_ + 1);
  } else if (c == '#') {
    begin_fragment();
    go(State::kFragment, p_ + 1);
  } else if (c != kEof) {
    // A non-special URL at the end of input keeps an empty path.
    go(State::kPath, c == '/' ? p_ + 1 : p_);
  }
  return true;
}

// https://url.spec.whatwg.org/#path-state
bool UrlBuilder::path(int c) {
  const bool slash = is_slash(c);
  if (!(c == kEof || slash || c == '?' || c == '#')) {
    // 2. The segment's bytes up to the next delimiter, percent-encoded, at once.
    if (!in_segment_) begin_segment();
    // The run stops at the next delimiter or the end; it is encoded in one call, and p_ is left
    // just before the delimiter.
    const std::size_t end = run_end(url_.special_ ? kSpecialPathStops : kPathStops);
    detail::append_percent_encoded(out(), in_.substr(static_cast<std::size_t>(p_), end - p_),
                                   detail::kPathSet);
    p_ = static_cast<std::ptrdiff_t>(end) - 1;
    return true;
  }
  // 1. The segment ends.
  if (!in_segment_) begin_segment();
  in_segment_ = false;
  const std::string_view segment = std::string_view(out()).substr(segment_start_);
  if (is_double_dot(segment)) {
    // ".." drops itself with its slash and then the segment before it; at the end, a '/' is added
    // back, so "/a/b/.." becomes "/a/".
    out().resize(segment_start_ - 1);
    shorten_path();
    if (!slash) {
      out().push_back('/');
      ++segments_;
    }
  } else if (is_single_dot(segment)) {
    // A "." segment goes with its slash before another slash but leaves the slash at the end:
    // "/a/./b" becomes "/a/b" and "/a/." becomes "/a/".
    out().resize(slash ? segment_start_ - 1 : segment_start_);
    if (!slash) ++segments_;
  } else {
    // In a file URL, a first segment "C|" becomes "C:".
    if (file_ && segments_ == 0 && is_windows_drive_letter(segment))
      out()[segment_start_ + 1] = ':';
    ++segments_;
  }
  // Only '?' and '#' leave the path state; after a slash the next byte opens a new segment.
  if (c == '?') {
    begin_query();
    go(State::kQuery, p_ + 1);
  } else if (c == '#') {
    begin_fragment();
    go(State::kFragment, p_ + 1);
  }
  return true;
}

// https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
bool UrlBuilder::opaque_path(int c) {
  if (c == '?') {
    begin_query();
    go(State::kQuery, p_ + 1);
  } else if (c == '#') {
    begin_fragment();
    go(State::kFragment, p_ + 1);
  } else if (c != kEof) {
    // There are no segments or dot rules here: the run up to '?' or '#' is copied with only the C0
    // control set encoded.
    const std::size_t end = run_end(kOpaquePathStops);
    detail::append_percent_encoded(out(), in_.substr(static_cast<std::size_t>(p_), end - p_),
                                   detail::kC0ControlSet);
    p_ = static_cast<std::ptrdiff_t>(end) - 1;
  }
  return true;
}

// https://url.spec.whatwg.org/#query-state
bool UrlBuilder::query(int c) {
  if (c == '#') {
    begin_fragment();
    go(State::kFragment, p_ + 1);
  } else if (c != kEof) {
    const std::size_t end = run_end(kQueryStops);
    detail::append_percent_encoded(out(), in_.substr(static_cast<std::size_t>(p_), end - p_),
                                   url_.special_ ? detail::kSpecialQuerySet : detail::kQuerySet);
    p_ = static_cast<std::ptrdiff_t>(end) - 1;
  }
  return true;
}

// https://url.spec.whatwg.org/#fragment-state
bool UrlBuilder::fragment(int c) {
  if (c != kEof) {
    // The fragment is the rest of the input, so it is encoded in one call and p_ jumps to the last
    // byte, after which run() delivers kEof.
    detail::append_percent_encoded(out(), rest(), detail::kFragmentSet);
    p_ = static_cast<std::ptrdiff_t>(in_.size()) - 1;
  }
  return true;
}

void UrlBuilder::copy_base_authority() {
  const std::size_t size = out().size();
  // A hostless base yields a hostless URL, with every authority offset at the current end.
  if (!base_->has_host_) {
    url_.username_end_ = url_.host_start_ = url_.host_end_ = url_.port_end_ =
        static_cast<std::uint32_t>(size);
    url_.has_host_ = false;
    return;
  }
  // The file state has written "//" already; the base's own slashes are not copied twice.
  std::size_t from = base_->scheme_end_ + 1;
  // When out already holds "//" (from the file state), the copy starts after the base's own "//".
  if (url_.has_host_) from += 2;
  // delta shifts each base offset by the difference between where the copy lands in out and where
  // it starts in the base's href.
  const auto delta = static_cast<std::int64_t>(size) - static_cast<std::int64_t>(from);
  // Userinfo, host and port are copied as one piece, up to port_end_.
  out().append(base_->href_, from, base_->port_end_ - from);
  const auto shift = [delta](std::uint32_t v) { return static_cast<std::uint32_t>(v + delta); };
  url_.username_end_ = shift(base_->username_end_);
  url_.host_start_ = shift(base_->host_start_);
  url_.host_end_ = shift(base_->host_end_);
  url_.port_end_ = shift(base_->port_end_);
  url_.port_ = base_->port_;
  url_.has_host_ = true;
}

void UrlBuilder::copy_base_path() {
  begin_path();
  const std::string_view path = base_->pathname();
  out().append(path);
  // Each segment of a pathname begins with '/', so counting slashes counts segments: "/a/b" gives
  // 2.
  segments_ = static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

void UrlBuilder::copy_base_query() {
  if (!base_->has_query_) return;
  url_.search_start_ = static_cast<std::uint32_t>(out().size());
  // The copy runs from the base's '?' up to its hash_start_, which marks either its '#' or the end
  // of its href.
  out().append(base_->href_, base_->search_start_, base_->hash_start_ - base_->search_start_);
  url_.has_query_ = true;
}

void UrlBuilder::begin_path() {
  // Only the first call sets pathname_start_; later calls from other states do nothing.
  if (path_begun_) return;
  path_begun_ = true;
  // Without a host, the authority offsets all collapse onto the path start.
  if (!url_.has_host_) {
    url_.username_end_ = url_.host_start_ = url_.host_end_ = url_.port_end_ =
        static_cast<std::uint32_t>(out().size());
  }
  url_.pathname_start_ = static_cast<std::uint32_t>(out().size());
}

void UrlBuilder::begin_segment() {
  out().push_back('/');
  segment_start_ = out().size();
  in_segment_ = true;
}

// https://url.spec.whatwg.org/#shorten-a-urls-path
void UrlBuilder::shorten_path() {
  const std::string_view path = std::string_view(out()).substr(url_.pathname_start_);
  // A file path that is only a normalised drive letter, such as "/C:", is never shortened.
  if (file_ && segments_ == 1 && path.size() == 3 &&
      is_normalized_windows_drive_letter(path.substr(1))) {
    return;
  }
  if (segments_ == 0) return;
  // Drops the last '/' and everything after it.
  out().resize(url_.pathname_start_ + path.rfind('/'));
  --segments_;
}

void UrlBuilder::begin_query() {
  url_.search_start_ = static_cast<std::uint32_t>(out().size());
  out().push_back('?');
  url_.has_query_ = true;
}

void UrlBuilder::begin_fragment() {
  // Without a query, the empty query ends where the fragment begins.
  if (!url_.has_query_) url_.search_start_ = static_cast<std::uint32_t>(out().size());
  url_.hash_start_ = static_cast<std::uint32_t>(out().size());
  out().push_back('#');
  url_.has_fragment_ = true;
}

// https://url.spec.whatwg.org/#concept-url-serializer, the parts that depend on the whole URL.
void UrlBuilder::finish() {
  begin_path();
  const auto size = static_cast<std::uint32_t>(out().size());
  // Offsets of absent parts collapse to the end of href.
  if (!url_.has_query_ && !url_.has_fragment_) url_.search_start_ = size;
  if (!url_.has_fragment_) url_.hash_start_ = size;
  // A path that starts with an empty segment and has no host gets "/." so that the serialisation
  // does not read as an authority.
  const std::string_view path = std::string_view(out()).substr(
      url_.pathname_start_, url_.search_start_ - url_.pathname_start_);
  if (!url_.has_host_ && !url_.opaque_path_ && path.size() >= 2 && path[0] == '/' &&
      path[1] == '/') {
    // The two inserted bytes shift the path, query and hash offsets alike.
    out().insert(url_.pathname_start_, "/.");
    url_.pathname_start_ += 2;
    url_.search_start_ += 2;
    url_.hash_start_ += 2;
  }
}

// Trims and cleans the input, then runs a UrlBuilder over it. The cleaned copy is made only when
// tabs or newlines must go, and it outlives the builder that views it.
std::optional<Url> Url::parse(std::string_view input, const Url* base) {
  // 1. Leading and trailing C0 controls and spaces go.
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  // 2. Tabs and newlines go everywhere; only then is a copy needed.
  std::string cleaned;
  if (std::any_of(input.begin(), input.end(),
                  [](char c) { return kTabOrNewline[static_cast<unsigned char>(c)]; })) {
    cleaned.reserve(input.size());
    for (char c : input) {
      if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    }
    input = cleaned;
  }
  // Offsets are 32-bit and percent-encoding at most triples a byte.
  if (input.size() > UINT32_MAX / 10) return std::nullopt;
  UrlBuilder builder(input, base);
  return builder.run();
}

}  // namespace tuvir::platform

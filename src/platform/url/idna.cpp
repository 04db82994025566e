/*
 * Converts a domain to ASCII through ICU's UTS #46 implementation, opened once with the URL
 * Standard's options and shared by every caller. The conversion writes into a scratch buffer that
 * is enlarged once if ICU reports it too small. The result is appended to the caller's string only
 * when ICU reports no error outside those the URL Standard ignores.
 */
#include <unicode/uidna.h>

#include <memory>

#include "platform/url/host.hpp"

namespace tuvir::platform::detail {
namespace {

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// CheckHyphens and VerifyDnsLength are false in the URL Standard, so their errors do not count.
constexpr uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

const UIDNA* uts46() {
  // Non-transitional, CheckBidi and CheckJoiners on, UseSTD3ASCIIRules off. A UIDNA object is
  // immutable after opening and safe to share between threads.
  static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    // A failed open leaves a null object, which append_idna_to_ascii treats as a failed
    // conversion.
    return std::unique_ptr<UIDNA, IdnaCloser>(U_SUCCESS(status) ? opened : nullptr);
  }();
  return idna.get();
}

}  // namespace

bool append_idna_to_ascii(std::string& out, std::string_view domain_utf8) {
  const UIDNA* idna = uts46();
  // The size cap keeps the int32_t lengths passed to ICU from overflowing.
  if (idna == nullptr || domain_utf8.size() > INT32_MAX / 4) return false;
  const auto input_length = static_cast<int32_t>(domain_utf8.size());
  std::string result(domain_utf8.size() * 2 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain_utf8.data(), input_length, result.data(),
                               static_cast<int32_t>(result.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      // On overflow ICU returns the length it needs, so the second try gets exactly that plus one.
      result.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0 || length <= 0) return false;
    out.append(result.data(), static_cast<std::size_t>(length));
    return true;
  }
  return false;
}

}  // namespace tuvir::platform::detail

// The built-in detector table, in priority order.
#include <stdexcept>
#include <string>

#include "vision/detect/sensitive.h"

namespace otter::detect {

std::shared_ptr<const icu::RegexPattern> re(std::u16string_view pattern, bool caseInsensitive) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  const icu::UnicodeString source(pattern.data(), static_cast<int32_t>(pattern.size()));
  std::shared_ptr<const icu::RegexPattern> compiled(icu::RegexPattern::compile(
      source, caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
  if (U_FAILURE(status) || !compiled) {
    throw std::logic_error(std::string("regular expression does not compile: ") +
                           u_errorName(status));
  }
  return compiled;
}

namespace {

// HTTP authentication schemes whose credential is one word after them (the IANA registry and
// common ones outside it); Digest, whose credential is a list of parameters, comes apart.
constexpr std::u16string_view kAuthenticationSchemes =
    u"basic|bearer|concealed|dpop|gnap|hoba|jwt|mutual|negotiate|ntlm|oauth|privatetoken|"
    u"scram-sha-1|scram-sha-256|token|vapid|aws4-hmac-sha256";

}  // namespace

std::vector<Pattern> buildPatterns() {
  const auto row = [](const char* kind, std::u16string_view pattern, bool caseInsensitive = false,
                      Validator validate = nullptr, Search search = Search::plain) {
    return Pattern{kind, re(pattern, caseInsensitive), validate, search, nullptr, nullptr};
  };
  // The run characters and the tail of a runThenTail row, under the row's own options. A tail
  // only has to tell whether the match can go on, so a trailing "{n,}" is checked as "{n}".
  const auto runThenTail = [](Pattern pattern, std::u16string_view run, std::u16string_view tail,
                              bool caseInsensitive = false) {
    pattern.search = Search::runThenTail;
    pattern.run = re(run, caseInsensitive);
    pattern.tail = re(tail, caseInsensitive);
    return pattern;
  };
  std::vector<Pattern> rows;
  // PEM private-key block opening line (RFC 7468).
  rows.push_back(row("secret", uR"re(-----BEGIN [A-Z ]*PRIVATE KEY-----)re"));
  // JSON Web Token.
  rows.push_back(runThenTail(
      row("secret", uR"re(\beyJ[A-Za-z0-9_-]{8,}\.eyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,})re"),
      uR"re([A-Za-z0-9_-]+)re", uR"re(\.eyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8})re"));
  // Secret, publishable and restricted keys with hyphen-style prefixes (Anthropic, OpenAI
  // project keys, Stripe-style live/test).
  rows.push_back(row("secret", uR"re(\b[spr]k-(?:ant-|proj-|live_|test_)?[A-Za-z0-9_-]{20,})re"));
  // Stripe live and test keys.
  rows.push_back(row("secret", uR"re(\b[spr]k_(?:live|test)_[A-Za-z0-9]{16,})re"));
  // GitHub tokens: classic prefixes, then fine-grained personal access tokens.
  rows.push_back(
      row("secret",
          uR"re(\b(?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{30,}|\bgithub_pat_[A-Za-z0-9_]{40,})re"));
  // AWS access key IDs, long-term and temporary.
  rows.push_back(row("secret", uR"re(\b(?:AKIA|ASIA)[0-9A-Z]{16}\b)re"));
  // Google API keys.
  rows.push_back(row("secret", uR"re(\bAIza[0-9A-Za-z_-]{35}\b)re"));
  // Slack tokens.
  rows.push_back(row("secret", uR"re(\bxox[abprs]-[A-Za-z0-9-]{10,})re"));
  // GitLab personal access tokens.
  rows.push_back(row("secret", uR"re(\bglpat-[A-Za-z0-9_-]{20,})re"));
  // npm access tokens.
  rows.push_back(row("secret", uR"re(\bnpm_[A-Za-z0-9]{36}\b)re"));
  // A value assigned to a credential-like name; group 1 is the value. After an HTTP
  // authentication scheme word ("Authorization: Bearer ...") the credential is the value, and
  // the scheme word alone is none.
  // Digest credentials are parameters; the secret among them is the response.
  const std::u16string schemes = u"(?:" + std::u16string(kAuthenticationSchemes) + u")";
  const std::u16string credential =
      uR"re((?:api[_-]?key|secret|token|pass(?:w(?:or)?d|phrase|(?![a-z]))|pwd|auth|credentials?|private[_-]?key|access[_-]?key)[\w-]*["']?\s*[:=]\s*["']?)re" +
      (uR"re((?:digest\s[^\r\n]*?\bresponse\s*=\s*"?|)re" + schemes + u"\\s+|(?!digest\\b|" +
       schemes + uR"re((?:[\s"',;]|$)))re" + u")") +
      uR"re(([^\s"',;]{6,}))re";
  rows.push_back(runThenTail(row("secret", credential, true), uR"re([\w-]+)re",
                             uR"re(["']?\s*[:=]\s*["']?[^\s"',;])re", true));
  // The password of a URL with user information; group 1 is the password.
  rows.push_back(
      runThenTail(row("secret", uR"re(\b[a-z][a-z0-9+.-]*://[^\s:/@]+:([^\s@/]{3,})@)re", true),
                  uR"re([a-z0-9+.-]+)re", uR"re(://[^\s:/@]+:[^\s@/]{3,}@)re", true));
  // A long base64-like run, kept only when it looks random.
  rows.push_back(row("secret", uR"re(\b[A-Za-z0-9_\-+/]{32,}={0,2})re", false, looksRandom));
  rows.push_back(row("rrn", uR"re(\b\d{6}\s?-\s?[1-8]\d{6}\b)re"));
  rows.push_back(row("bizno", uR"re(\b\d{3}-\d{2}-\d{5}\b)re"));
  rows.push_back(row("card", uR"re(\b\d(?:[ -]?\d){12,18}\b)re", false, luhn));
  rows.push_back(row("email", uR"re([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})re", false,
                     nullptr, Search::localPartBeforeAt));
  rows.push_back(row(
      "phone", uR"re((?:\+82[ -]?)?\b0(?:1[016789]|2|[3-6][1-5]|70)[ -.]?\d{3,4}[ -.]?\d{4}\b)re"));
  rows.push_back(
      row("ip", uR"re(\b(?:(?:25[0-5]|2[0-4]\d|1?\d?\d)\.){3}(?:25[0-5]|2[0-4]\d|1?\d?\d)\b)re"));
  return rows;
}

}  // namespace otter::detect

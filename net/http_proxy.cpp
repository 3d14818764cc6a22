// The proxy choice: the preferences' proxy, else the environment's.
#include "net/http_proxy.h"

#include <string_view>

#include "net/PCSBSocket.h"
#include "net/http.h"
#include "platform/sockets.h"
#include "util/log.h"

namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string s) {
  for (char& c : s) c = lower(c);
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

bool parse_port(std::string_view digits, int32_t* port) {
  if (digits.empty() || digits.size() > 5) return false;
  int32_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > 65535) return false;
  *port = v;
  return true;
}

// The URL without its credentials, for the log.
std::string shown(const proxy_url& u) {
  const bool v6 = u.host.find(':') != std::string::npos;
  return u.scheme + "://" + (v6 ? "[" + u.host + "]" : u.host) + ":" + std::to_string(u.port);
}

// Logs a proxy setting of the environment once per value, so that the log
// tells which proxy was used without growing on every download.
void note_once(const std::string& line) {
  static std::string last;
  if (line == last) return;
  last = line;
  xer << line << "\n";
  xer.flush();
}

}  // namespace

std::string percent_decoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool parse_proxy_url(const std::string& text, proxy_url* out) {
  *out = proxy_url{};
  std::string_view s = text;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  const size_t scheme_end = s.find("://");
  if (scheme_end != std::string_view::npos) {
    out->scheme = lowered(std::string(s.substr(0, scheme_end)));
    s.remove_prefix(scheme_end + 3);
  }
  s = s.substr(0, s.find('/'));  // a path after the authority means nothing for a proxy
  const size_t at = s.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userinfo = s.substr(0, at);
    const size_t colon = userinfo.find(':');
    out->user = percent_decoded(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) out->password = percent_decoded(userinfo.substr(colon + 1));
    s.remove_prefix(at + 1);
  }
  std::string_view port;
  if (!s.empty() && s.front() == '[') {
    const size_t close = s.find(']');
    if (close == std::string_view::npos) return false;
    out->host = std::string(s.substr(1, close - 1));
    const std::string_view rest = s.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
  } else {
    const size_t colon = s.find(':');
    out->host = std::string(s.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = s.substr(colon + 1);
      if (port.empty()) return false;
    }
  }
  if (out->host.empty()) return false;
  return port.empty() || parse_port(port, &out->port);
}

bool no_proxy_matches(const std::string& list, const std::string& host) {
  const std::string h = lowered(host);
  size_t i = 0;
  while (i < list.size()) {
    const size_t end = list.find_first_of(", \t", i);
    std::string entry = lowered(list.substr(i, end == std::string::npos ? std::string::npos : end - i));
    i = end == std::string::npos ? list.size() : end + 1;
    if (entry == "*") return true;
    if (!entry.empty() && entry.front() == '[') {  // "[::1]" or "[::1]:8080"
      const size_t close = entry.find(']');
      entry = close == std::string::npos ? std::string() : entry.substr(1, close - 1);
    } else if (entry.find(':') == entry.rfind(':') && entry.find(':') != std::string::npos) {
      entry.resize(entry.find(':'));  // "host:port"; a bare IPv6 literal has several colons
    }
    while (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (h == entry) return true;
    if (h.size() > entry.size() && h.compare(h.size() - entry.size(), entry.size(), entry) == 0 &&
        h[h.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}

std::string basic_credentials(const std::string& user, const std::string& password) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string in = user + ":" + password;
  std::string out = "Basic ";
  for (size_t i = 0; i < in.size(); i += 3) {
    const size_t n = in.size() - i < 3 ? in.size() - i : 3;
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << 16;
    if (n > 1) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8;
    if (n > 2) v |= static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    out += n > 2 ? kAlphabet[v & 63] : '=';
  }
  return out;
}

http_proxy_choice http_class::ProxyFor(const std::string& host, bool https) const {
  http_proxy_choice c;
  if (ProxyPort_int != 0 &&
      !ProxyHost.empty()) {  // the preferences name a proxy: the environment is not read
    c.use = UseProxy(host.c_str(), 0);
    c.host = ProxyHost;
    c.port = ProxyPort_int;
    return c;
  }
  const sock_proxy_env env = sock_proxy_environment(https);
  if (env.proxy.empty()) return c;
  proxy_url u;
  if (!parse_proxy_url(env.proxy, &u)) {
    note_once("HTTP: " + env.proxy_var +
              " is not a proxy URL (http://[user:password@]host[:port]); not used");
    return c;
  }
  if (u.scheme != "http") {
    note_once("HTTP: " + env.proxy_var + " names a " + u.scheme +
              ":// proxy, which this installer cannot use; " + "not used");
    return c;
  }
  if (no_proxy_matches(env.no_proxy, host)) return c;
  note_once("HTTP: using the proxy " + shown(u) + " from " + env.proxy_var +
            (u.user.empty() ? "" : " with the credentials of user " + u.user));
  c.use = true;
  c.from_environment = true;
  c.host = u.host;
  c.port = u.port;
  if (!u.user.empty() || !u.password.empty()) c.auth = basic_credentials(u.user, u.password);
  return c;
}

void http_note_proxy_refusal(const down_class& d, const std::string& host) {
  // An https:// download hears the proxy's 407 as its answer to CONNECT.
  const bool tunnel_refused = d.mSocket && d.mSocket->TunnelStatus() == 407;
  if (d.mResponseNum != 407 && !tunnel_refused) return;
  const http_proxy_choice p = http.ProxyFor(host, d.Tls());
  if (!p.use) return;  // not a proxy's answer: the server itself said 407
  xer << "HTTP: the proxy " << p.host << ":" << p.port << " answered 407 (" << d.GetResponseName() << "): "
      << (!p.auth.empty() ? "it did not accept the credentials given in the proxy URL"
          : p.from_environment
              ? "it wants credentials; give them as http://user:password@host:port in http_proxy"
              : "it wants credentials")
      << "\n";
}

#pragma once

// What the app and the Tomely service agree on, built into both: the headers
// an app's request carries, and this app build's own key. The key is only a
// default on either side: the app's "proxyPartialKey" setting and the
// service's auth.app_keys replace it.
namespace ServiceProtocol {

inline constexpr const char *PartialKeyHeader = "X-Tomely-Partial-Key";
inline constexpr const char *ClientIdentifierHeader = "X-Tomely-Client-Identifier";
inline constexpr const char *BuiltInAppKey = "v1|3c7d2a05|1|Qm8tRbXzLwPn4HcK";

} // namespace ServiceProtocol

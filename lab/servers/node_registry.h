// The nodes the registration server has signed, with their overlay addresses
// in 10.42.1.0/24. Kept in memory for the life of the lab. Thread-safe.
#pragma once

#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace lab {

struct Node {
  std::string name;
  std::string device_id;
  std::string subject;
  std::string address;  // dotted IPv4, without prefix
};

enum class RegistryRefusal { kDuplicate, kNoAddressLeft, kNotFound };

class NodeRegistry {
 public:
  // Hands out 10.42.1.<first> to 10.42.1.<last>, lowest free first.
  explicit NodeRegistry(int first_host = 1, int last_host = 254);

  // Records a node for the name with the lowest free address. kDuplicate
  // when the name is taken, kNoAddressLeft when the range is used up.
  std::expected<Node, RegistryRefusal> add(const std::string& name, const std::string& device_id,
                                           const std::string& subject);
  // Removes the node when it exists and belongs to `subject` (kNotFound
  // otherwise: another user's node is not revealed).
  std::expected<void, RegistryRefusal> remove(const std::string& name, const std::string& subject);
  std::optional<Node> find(const std::string& name) const;

 private:
  const int first_host_;
  const int last_host_;
  mutable std::mutex mutex_;
  std::map<std::string, Node> nodes_;  // by name
};

// The overlay range the registry hands out from, for messages.
inline constexpr const char* kClientRange = "10.42.1.0/24";
// The lab overlay's prefix length: client certificates carry <address>/16.
inline constexpr int kOverlayPrefix = 16;

}  // namespace lab

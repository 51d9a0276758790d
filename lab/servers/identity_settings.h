// Settings of the lab identity server, filled from its command line. The
// defaults describe the lab: one user, one client, one API.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace lab {

// The one user the lab signs in, without a page.
struct LabUser {
  std::string subject = "lab|hx-user";
  std::string name = "Lab User";
  std::string given_name = "Lab";
  std::string family_name = "User";
  std::string nickname = "hx-user";
  std::string email = "hx-user@lab.example";
  // Served by the identity server itself, under its issuer address.
  std::string picture_path = "/avatar/hx-user.png";
};

struct IdentitySettings {
  std::string issuer = "https://198.51.100.81/";
  std::string client_id = "hxLabClient000000000000000000000";
  std::string audience = "https://198.51.100.82";
  // "<organisation>:<network>:<resource>:<action>" texts of the permissions claim.
  std::vector<std::string> permissions = {"halcyra:hx_lab:client:create"};
  std::chrono::seconds token_lifetime{3600};
  std::chrono::seconds code_lifetime{60};
  LabUser user;
  // Lab-only test controls (POST /lab/revoke); off unless asked for.
  bool lab_controls = false;
};

// The namespaced claim that carries the permissions in access tokens.
inline constexpr const char* kPermissionsClaim = "ai.korvane.tessaro";

}  // namespace lab

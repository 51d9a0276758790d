/*
 * Answers the registration routes, each of which first passes through admit; only /health does
 * not. When admit returns none it has already filled the response, so a handler just returns.
 * Creating a client checks the body, the key and the name before the registry reserves an address,
 * then signs, and gives the reservation back if signing fails. Handlers run on several threads and
 * share the registry and the queued failures.
 */
#include "lab/servers/registration_server.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "lab/servers/lab_network.h"
#include "lab/servers/nebula_public_key.h"
#include "lab/servers/node_name.h"

namespace lab {
namespace {

// Group 1 is the organisation and group 2 the network, so a group that a route appends is number
// 3. Another group in here would shift the indexes used in the handlers.
constexpr const char* kBase = R"(/access/v1/registration/([A-Za-z0-9_-]+)/([A-Za-z0-9_-]+))";

void apiError(httplib::Response& response, int status, const std::string& code, const std::string& message) {
  response.status = status;
  response.set_content(nlohmann::json{{"error_code", code}, {"message", message}}.dump(), "application/json");
}

// Leaves the status alone, and httplib sends 200 when a handler sets none.
void answerJson(httplib::Response& response, const nlohmann::ordered_json& body) {
  response.set_content(body.dump(), "application/json");
}

}  // namespace

RegistrationServer::RegistrationServer(TokenVerifier verifier, NebulaCertSigner signer, NodeRegistry& registry,
                                       bool lab_controls)
    : verifier_(std::move(verifier)), signer_(std::move(signer)), registry_(registry), lab_controls_(lab_controls) {}

// The order decides the answer: a bad token gives 401 before the path is looked at, and a good
// token without the grant for this organisation and network gives 403.
std::optional<Caller> RegistrationServer::admit(const httplib::Request& request, httplib::Response& response,
                                               bool may_fail) {
  auto caller = verifier_.verify(request.get_header_value("Authorization"));
  if (!caller) {
    response.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
    apiError(response, 401, "UnauthorizedError", caller.error().message());
    return std::nullopt;
  }
  const std::string organisation = request.matches[1];
  const std::string network = request.matches[2];
  if (!caller->maySignClients(organisation, network)) {
    apiError(response, 403, "ForbiddenError",
             "The token does not grant " + organisation + ":" + network + ":client:create");
    return std::nullopt;
  }
  // Queued failures are asked for only after both checks, so a request refused with 401 or 403
  // does not use one up.
  if (auto failure = may_fail ? faults_.take(request.path) : std::nullopt) {
    std::fprintf(stderr, "lab-registration: injected %d for %s %s\n", failure->status, request.method.c_str(),
                 request.path.c_str());
    // Without an error code the message goes out as plain text, so a failure can also take a shape
    // other than the API's JSON errors.
    if (failure->error_code) {
      apiError(response, failure->status, *failure->error_code, failure->message);
    } else {
      response.status = failure->status;
      response.set_content(failure->message, "text/plain");
    }
    return std::nullopt;
  }
  return std::move(*caller);
}

void RegistrationServer::attach(httplib::Server& server) {
  const std::string base = kBase;
  server.Get(base + "/client/config/([^/]+)", [this](const httplib::Request& request, httplib::Response& response) {
    if (!admit(request, response)) return;
    const std::string name = request.matches[3];
    // The route accepts anything but a slash, so a name such as "hx_abc" gets this far and is
    // refused here with 400. The registry is not asked: a well-formed name gets the settings
    // whether or not such a node exists.
    if (!isValidNodeName(name)) {
      apiError(response, 400, "NodeNameInvalidError", "Node name '" + name + "' is invalid");
      return;
    }
    answerJson(response, labNebulaSettings());
  });
  server.Get(base + "/exitnode/list", [this](const httplib::Request& request, httplib::Response& response) {
    if (admit(request, response)) answerJson(response, labExitNodes());
  });
  server.Get(base + "/dnsrepeater/list", [this](const httplib::Request& request, httplib::Response& response) {
    if (admit(request, response)) answerJson(response, labDnsRepeaters());
  });
  server.Post(base + "/client/create", [this](const httplib::Request& request, httplib::Response& response) {
    if (auto caller = admit(request, response)) createClient(*caller, request, response);
  });
  server.Delete(base + "/client/delete/([^/]+)", [this](const httplib::Request& request, httplib::Response& response) {
    if (auto caller = admit(request, response)) deleteClient(*caller, request.matches[3], response);
  });
  // Outside the API: lets the lab see that the server answers.
  server.Get("/health", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("ok\n", "text/plain");
  });
  // With the flag off the route is never added, so its path is answered like an unknown one.
  if (lab_controls_) {
    // Lab-only: the next request whose path matches answers this failure once.
    server.Post(base + "/lab/fail-next", [this](const httplib::Request& request, httplib::Response& response) {
      // Passing false keeps a failure queued earlier from striking the request that queues the
      // next one.
      if (!admit(request, response, false)) return;
      auto failure = parseInjectedFailure(request.body);
      if (!failure) {
        apiError(response, 400, "InvalidRequestError", failure.error().message());
        return;
      }
      faults_.add(std::move(*failure));
      response.status = 204;
    });
  }
}

void RegistrationServer::createClient(const Caller& caller, const httplib::Request& request,
                                      httplib::Response& response) {
  // With exceptions turned off, malformed text gives a discarded value, which is not an object and
  // so ends in the same 400 as a missing field.
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  // The order of the tests matters: reading a missing key of a constant object with [] is
  // undefined, so contains comes before each lookup.
  if (!body.is_object() || !body.contains("auth0_sub") || !body["auth0_sub"].is_string() ||
      !body.contains("device_id") || !body["device_id"].is_string() || !body.contains("public_key") ||
      !body["public_key"].is_string()) {
    apiError(response, 400, "InvalidRequestError", "The body must hold the texts auth0_sub, device_id and public_key");
    return;
  }
  // The node is recorded under the subject of the token; the body may only repeat it.
  if (body["auth0_sub"] != caller.subject) {
    apiError(response, 403, "ForbiddenError", "auth0_sub is not the signed-in user");
    return;
  }
  // From here on the rebuilt key text is used, and the signer does not see the client's own
  // spelling.
  const auto public_key = canonicalNebulaPublicKey(body["public_key"].get<std::string>());
  if (!public_key) {
    apiError(response, 400, "InvalidPublicKeyError", "public_key is not a Nebula X25519 public key");
    return;
  }
  const std::string device_id = body["device_id"];
  // The name follows from the device id alone, so the same device asking twice arrives at the same
  // name and gets 409 until its node is deleted.
  const auto name = nodeNameForDevice(device_id);
  if (!name) {
    apiError(response, 400, "NodeNameInvalidError", "No node name can be made from this device_id");
    return;
  }
  // The certificate carries the address, so it must be reserved before signing. The reservation
  // also settles a race: of two requests for one device, the second is refused here.
  const auto node = registry_.add(*name, device_id, caller.subject);
  if (!node) {
    if (node.error() == RegistryRefusal::kDuplicate) {
      apiError(response, 409, "DuplicateNodeError", "Node '" + *name + "' already exists");
    } else {
      apiError(response, 409, "NoMoreIPAddressesAvailableError",
               std::string("No more IP addresses available in ") + kClientRange);
    }
    return;
  }
  const auto signed_certificate =
      signer_.sign(node->name, node->address + "/" + std::to_string(kOverlayPrefix), *public_key);
  // Without the removal, a new attempt by the device would be refused as a duplicate and the
  // address would stay taken. The cause goes to stderr, while the client gets a general message.
  if (!signed_certificate) {
    (void)registry_.remove(node->name, caller.subject);
    std::fprintf(stderr, "lab-registration: %s\n", signed_certificate.error().message().c_str());
    apiError(response, 500, "CertificateSigningError", "The certificate could not be signed");
    return;
  }
  std::fprintf(stderr, "lab-registration: signed %s at %s\n", node->name.c_str(), node->address.c_str());
  // The JSON library makes an object of a list whose entries are pairs starting with a text, hence
  // the nested braces.
  answerJson(response, {{"pki", {{"ca", signed_certificate->ca_pem}, {"cert", signed_certificate->cert_pem}}}});
}

void RegistrationServer::deleteClient(const Caller& caller, const std::string& name, httplib::Response& response) {
  if (!isValidNodeName(name)) {
    apiError(response, 400, "NodeNameInvalidError", "Node name '" + name + "' is invalid");
    return;
  }
  // A node of another subject gets the same 404 as a missing one, because remove reports both
  // alike. Success frees the name and the address for the next create.
  if (!registry_.remove(name, caller.subject)) {
    apiError(response, 404, "NodeNotFoundError", "Node '" + name + "' does not exist");
    return;
  }
  std::fprintf(stderr, "lab-registration: deleted %s\n", name.c_str());
  answerJson(response, {{"message", "Node '" + name + "' deleted"}});
}

}  // namespace lab

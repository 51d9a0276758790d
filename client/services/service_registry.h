// The services start-up supplies, one slot each. Reading a slot before
// start-up filled it fails with the slot's own text.
#pragma once

#include "client/utils/provider.h"

namespace app {

// Declarations are enough for the slots here, so including this header does not pull in the
// headers of the services. Code that calls a service includes that service's own header.
class PlatformEx;
class AuthClient;
class VpnService;
class RegistrationApiClient;
class NetworkConfigService;
class NetworkListService;
class CurrentConnectionStorage;
class DiagnosticsSink;

// Each slot is constructed with the text it fails with, so a read that comes too early names the
// service that was not supplied. A new service needs a forward declaration above and a slot with
// its own text here.
struct ServiceRegistry {
  Provider<PlatformEx> platformEx{
      "PlatformEx must be initialized via the _initServices method in MainApp. This provider should only be "
      "accessed after initialization."};
  Provider<AuthClient> auth{
      "AuthClient must be initialized via the _initServices method in MainApp. This provider should only be "
      "accessed after initialization."};
  Provider<VpnService> vpnService{
      "VpnService must be initialized via the _initServices method in MainApp. This provider should only be "
      "accessed after initialization."};
  Provider<RegistrationApiClient> registrationApi{
      "RegistrationApiClient must be initialized via the _initServices method in MainApp. This provider should "
      "only be accessed after initialization."};
  // The text calls this service NebulaNetworkConfigService, so search for the message, not the
  // type, when tracing a failure back to its slot.
  Provider<NetworkConfigService> networkConfigService{
      "NebulaNetworkConfigService must be initialized via the _initServices method in MainApp. This provider "
      "should only be accessed after initialization."};
  Provider<NetworkListService> networkListService{
      "NetworkListService must be initialized via the _initServices method in MainApp. This provider should only "
      "be accessed after initialization."};
  Provider<CurrentConnectionStorage> currentConnectionStorage{
      "CurrentConnectionStorage must be initialized via the initServices method in MainApp. This provider should "
      "only be accessed after initialization."};
  // The text for this slot says Crashlytics, while the type it holds is DiagnosticsSink.
  Provider<DiagnosticsSink> diagnosticsSink{
      "Crashlytics must be initialized via the _initServices method in MainApp. This provider should only be "
      "accessed after initialization."};
};

// The client's one registry; tests that supply services reset what they supplied.
ServiceRegistry& services();

}  // namespace app

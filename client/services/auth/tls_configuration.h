// The trust store of the client's HTTPS requests: the system's CAs, the two
// roots shipped with the client (certs/ISRG_Root_X1.pem and
// certs/ISRG_Root_X2.pem beside the module) and the deployment's extra CA
// file. Certificate errors are never accepted.
#pragma once

#include <QSslConfiguration>

#include <filesystem>
#include <optional>

namespace app {

// Raises AppError when a shipped root or the extra file cannot be read or
// holds no PEM certificate.
QSslConfiguration makeTlsConfiguration(const std::filesystem::path& certs_dir,
                                       const std::optional<std::filesystem::path>& extra_ca_file);

}  // namespace app

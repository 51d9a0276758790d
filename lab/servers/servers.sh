#!/usr/bin/env bash
# The lab's outside services in hx-web: the identity server (sign-in tenant)
# on 198.51.100.81:443 and the registration API on 198.51.100.82:443, over
# HTTPS with the lab TLS CA. lab.sh calls "up" once the web host runs; "down"
# of lab.sh removes them with the namespace.
#   servers.sh up
# HX_LAB_DIR: the lab's state folder; HX_LAB_BIN: folder with the lab tools.
# Files in $HX_LAB_DIR: tls/ca.pem (the CA clients trust), tls/*.pem|key,
# identity/signing-key.pub.pem, identity.log, registration.log, *.pid, and
# deployment.json (the client's lab deployment settings).
set -euo pipefail

state=${HX_LAB_DIR:-/run/hx-lab}
bin=${HX_LAB_BIN:-$(cd "$(dirname "$0")/../.." && pwd)/build/bin}

identity_address=198.51.100.81
registration_address=198.51.100.82
client_id=hxLabClient000000000000000000000
audience=https://$registration_address
issuer=https://$identity_address/

log() { echo "lab servers: $*" >&2; }

tool() {
  if [[ -x "$bin/$1" ]]; then
    echo "$bin/$1"
  elif [[ $1 == nebula-cert ]] && command -v nebula-cert >/dev/null; then
    command -v nebula-cert
  else
    log "$1 not found in $bin (build the lab targets first)"
    return 1
  fi
}

# Waits up to about 10 s for an HTTPS address in hx-web to answer 2xx.
wait_for() {
  local url=$1 browser
  browser=$(tool lab-browser)
  for _ in $(seq 1 100); do
    if ip netns exec hx-web env HX_LAB_TLS_CA="$state/tls/ca.pem" "$browser" "$url" 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  log "$url did not answer"
  return 1
}

write_deployment() {
  local environment="{\"auth0Domain\": \"$identity_address\", \"auth0ClientId\": \"$client_id\", \"authAudience\": \"$audience\"}"
  cat >"$state/deployment.json" <<JSON
{
  "production": $environment,
  "staging": $environment,
  "extraCaFile": "$state/tls/ca.pem",
  "dataPolicyLinks": {
    "privacyPolicy": "https://$identity_address/legal/privacy",
    "legalNotice": "https://$identity_address/legal/notice",
    "termsOfService": "https://$identity_address/legal/terms"
  }
}
JSON
}

up() {
  local identity registration nebula_cert
  identity=$(tool lab-identity)
  registration=$(tool lab-registration)
  nebula_cert=$(tool nebula-cert)
  mkdir -p "$state/tls" "$state/identity"
  chmod 700 "$state/tls"
  "$(tool lab-tls)" --dir "$state/tls" \
    --server "identity=$identity_address" --server "registration=$registration_address"

  ip -n hx-web addr add "$identity_address/24" dev eth0
  ip -n hx-web addr add "$registration_address/24" dev eth0

  # Lab controls are on: tests drive revocation and failures through them.
  ip netns exec hx-web "$identity" --listen "$identity_address" --port 443 \
    --tls-cert "$state/tls/identity.pem" --tls-key "$state/tls/identity.key" \
    --public-key-out "$state/identity/signing-key.pub.pem" \
    --issuer "$issuer" --client-id "$client_id" --audience "$audience" \
    --enable-lab-controls >"$state/identity.log" 2>&1 &
  echo $! >"$state/identity.pid"
  wait_for "https://$identity_address/.well-known/jwks.json"

  ip netns exec hx-web "$registration" --listen "$registration_address" --port 443 \
    --tls-cert "$state/tls/registration.pem" --tls-key "$state/tls/registration.key" \
    --issuer-public-key "$state/identity/signing-key.pub.pem" \
    --issuer "$issuer" --audience "$audience" \
    --nebula-cert "$nebula_cert" --ca-crt "$state/pki/ca.crt" --ca-key "$state/pki/ca.key" \
    --enable-lab-controls >"$state/registration.log" 2>&1 &
  echo $! >"$state/registration.pid"
  wait_for "https://$registration_address/health"

  write_deployment
  log "identity https://$identity_address, registration $audience, deployment $state/deployment.json"
}

case "${1:-}" in
  up) up ;;
  *)
    echo "usage: $0 up" >&2
    exit 2
    ;;
esac

# Entry points: `make demo` brings the lab world up and runs the service in it, `make test`
# runs every test. Both install what is missing and build first.
SHELL := /bin/bash
TEST_BUILD := build
RELEASE_BUILD := build-release
FUZZ_BUILD := build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
RELEASE_CONFIGURE = cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
BENCHMARKS := status_broadcast netif_refresh dns_routes host_start_events diagnostics_bundle connect_cycles client_sign_in_assembly \
  ui_responsiveness kill_campaign

.PHONY: deps build build-test test package demo bench screenshot fuzz clean

deps:
	@bash scripts/install-deps.sh

build: deps
	$(RELEASE_CONFIGURE)
	cmake --build $(RELEASE_BUILD) -j $(JOBS)

build-test: deps
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHX_SANITIZE=ON
	cmake --build $(TEST_BUILD) -j $(JOBS)

# Every label: unit, netns, e2e, ui, system. Tests that need root skip themselves
# with a message when run without it.
test: build-test
	ctest --test-dir $(TEST_BUILD) --output-on-failure -j $(JOBS)

# The Debian package, from the release tree, into $(RELEASE_BUILD)/package/;
# HX_BUILD_NUMBER=<n> numbers both the programs and the package, and
# HX_DIAGNOSTICS_PUBLIC_KEY=<file> builds in the deployment's public key for
# diagnostics bundles (without it, the placeholder: an administrator then
# puts the key in /var/lib/Korvane/Vantri/config/diag_encrypt.pem).
package: deps
	$(RELEASE_CONFIGURE) $(if $(HX_BUILD_NUMBER),-DHX_BUILD_NUMBER=$(HX_BUILD_NUMBER)) \
	  -DHX_DIAGNOSTICS_PUBLIC_KEY=$(abspath $(or $(HX_DIAGNOSTICS_PUBLIC_KEY),diagnostics/bundlecrypto/placeholder_public_key.pem))
	cmake --build $(RELEASE_BUILD) --target wardend tessaro_ui vantri-diagnostics vantri-diagnostics-decrypt app -j $(JOBS)
	cd $(RELEASE_BUILD) && cpack --config CPackConfig.cmake -B package
	lintian --fail-on error "$$(ls -t $(RELEASE_BUILD)/package/halcyra-access_*.deb | head -n 1)"

# The demo and the benchmarks build only what they run, never the tests.
demo: deps
	$(RELEASE_CONFIGURE)
	cmake --build $(RELEASE_BUILD) --target demo_programs -j $(JOBS)
	bash lab/demo.sh $(RELEASE_BUILD)

# Every benchmark runs even when one before it fails; the failed ones are named at the end.
bench: deps
	$(RELEASE_CONFIGURE)
	cmake --build $(RELEASE_BUILD) --target bench_programs -j $(JOBS)
	@failed=; for b in $(BENCHMARKS); do $(RELEASE_BUILD)/bench/$$b || failed="$$failed $$b"; done; \
	  if [[ -n "$$failed" ]]; then echo "bench: failed:$$failed" >&2; exit 1; fi

# Each libFuzzer target for FUZZ_SECONDS in FUZZ_PROCESSES processes; not part
# of `test`. Built with clang.
fuzz:
	@bash scripts/install-deps.sh fuzz
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHX_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16
	cmake --build $(FUZZ_BUILD) --target fuzz_targets -j $(JOBS)
	bash fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# A PNG of the main window, drawn under Xvfb.
screenshot: build
	bash host/scripts/screenshot.sh $(RELEASE_BUILD)

clean:
	rm -rf $(TEST_BUILD) $(RELEASE_BUILD) $(FUZZ_BUILD)

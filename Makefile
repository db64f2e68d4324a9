# The two entry points for a fresh machine. Both install the Debian packages first.
JOBS ?= $(shell nproc)

.PHONY: deps run test bench clean

deps:
	bash scripts/install-deps.sh

# Runs the headless application on the bundled demo package.
run: deps
	cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TESTS=OFF
	cmake --build build-run --target app -j $(JOBS)
	./build-run/app/app --sandbox build-run/demo-sandbox

# Builds everything under AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
test: deps
	cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON
	cmake --build build-test -j $(JOBS)
	cd build-test && ctest --output-on-failure -j $(JOBS) --timeout 300

bench: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF -DQV_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	for b in build-bench/bench/bench_*; do $$b; done

clean:
	rm -rf build build-run build-test build-bench

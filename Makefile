# Entry points for a fresh machine. Each installs the Debian packages first.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: deps run test bench fuzz seeds clean

deps:
	bash scripts/install-deps.sh

# Runs the headless application on the bundled demo package, in a sandbox
# made afresh for each run (and kept afterwards to look at), so that every run
# starts from the same files.
run: deps
	cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TESTS=OFF
	cmake --build build-run --target app -j $(JOBS)
	rm -rf build-run/demo-sandbox
	mkdir -p build-run/demo-sandbox
	./build-run/app/app --sandbox build-run/demo-sandbox

# Builds everything under AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
test: deps
	cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON
	cmake --build build-test -j $(JOBS)
	cd build-test && { ctest --output-on-failure -j $(JOBS) --timeout 300; status=$$?; \
	  bash ../scripts/slowest-tests.sh .; exit $$status; }

# Every benchmark runs, and the target fails when any of them failed.
bench: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF -DQV_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	bash bench/run-all.sh build-bench

# libFuzzer with clang; the sanitizers and coverage cover the code under test.
# Each target runs FUZZ_SECONDS from a copy of its seed corpus (fuzz/corpus/).
fuzz: deps
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_FUZZ=ON -DQV_TESTS=OFF \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build build-fuzz -j $(JOBS)
	bash fuzz/run-all.sh build-fuzz $(FUZZ_SECONDS)

# Rewrites the fuzz seed corpora with the project's own encoders.
seeds: deps
	cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON
	cmake --build build-test --target corpus_seed_writer -j $(JOBS)
	./build-test/fuzz/corpus_seed_writer fuzz/corpus

clean:
	rm -rf build build-run build-test build-bench build-fuzz

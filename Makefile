# make run  : build, start the stand-in server with its demo users, open the app
# make test : install what is missing, build, run every test suite
SHELL := /bin/bash
.DEFAULT_GOAL := run

BUILD_DIR ?= build
# The shell's tests once more, built with AddressSanitizer and UndefinedBehaviorSanitizer.
SAN_BUILD_DIR ?= build-san
# `make fuzz`: libFuzzer targets built with clang, each run this many seconds.
FUZZ_BUILD_DIR := build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
# One place for the settings the front end, the shell's permission set and the server must share.
QB_DEFAULT_API_BASE_URL ?= https://api.quillbrace.example
QB_DEV_SERVER_HOST ?= localhost
QB_DEV_SERVER_PORT ?= 3000
QB_DEMO_USERS ?= operator@quillbrace.example,reviewer@quillbrace.example,admin@quillbrace.example
QB_DEMO_PASSWORD ?= demo1234
export QB_DEFAULT_API_BASE_URL QB_DEV_SERVER_HOST QB_DEV_SERVER_PORT QB_DEMO_USERS QB_DEMO_PASSWORD
# What CMake is told of them; it derives the HTTP scope and the policy's sources.
CMAKE_SETTINGS = -DQB_DEFAULT_API_BASE_URL=$(QB_DEFAULT_API_BASE_URL) -DQB_DEV_SERVER_HOST=$(QB_DEV_SERVER_HOST) \
  -DQB_DEV_SERVER_PORT=$(QB_DEV_SERVER_PORT)

.PHONY: deps build frontend shell sanitized fuzz test test-checks test-shell test-frontend test-server test-e2e run serve bench clean

deps:
	@scripts/install-deps

frontend: deps
	npm run -w frontend build

shell: frontend
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_SETTINGS) >/dev/null
	cmake --build $(BUILD_DIR) -j$(JOBS)

build: shell

sanitized: frontend
	cmake -S . -B $(SAN_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQB_SANITIZE=address,undefined $(CMAKE_SETTINGS) >/dev/null
	cmake --build $(SAN_BUILD_DIR) -j$(JOBS)

fuzz: frontend
	cmake -S . -B $(FUZZ_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQB_FUZZ=ON -DQB_SANITIZE=address,undefined $(CMAKE_SETTINGS) >/dev/null
	cmake --build $(FUZZ_BUILD_DIR) -j$(JOBS) --target qb_fuzz_targets
	@scripts/run-fuzz $(FUZZ_SECONDS)

test: build sanitized
	@scripts/run-tests

test-checks: deps
	@scripts/run-tests checks
test-shell: build sanitized
	@scripts/run-tests shell shell-sanitized
test-frontend: deps
	@scripts/run-tests frontend
test-server: deps
	@scripts/run-tests server
test-e2e: build
	@scripts/run-tests e2e

serve: deps
	npm run -w server start

run: build
	@scripts/run-app

bench: build
	@scripts/run-bench

clean:
	rm -rf $(BUILD_DIR) $(SAN_BUILD_DIR) $(FUZZ_BUILD_DIR) dist

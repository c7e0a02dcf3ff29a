# make run  : build, start the stand-in server with its demo users, open the app
# make test : install what is missing, build, run every test suite
SHELL := /bin/bash
.DEFAULT_GOAL := run

BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# One place for the settings the front end, the shell's permission set and the server must share.
QB_DEFAULT_API_BASE_URL ?= https://api.quillbrace.example
QB_DEV_SERVER_PORT := 3000
QB_DEMO_USERS ?= operator@quillbrace.example,reviewer@quillbrace.example,admin@quillbrace.example
QB_DEMO_PASSWORD ?= demo1234
export QB_DEFAULT_API_BASE_URL QB_DEMO_USERS QB_DEMO_PASSWORD

.PHONY: deps build frontend shell test test-shell test-frontend test-server test-e2e run serve bench clean

deps:
	@scripts/install-deps

frontend: deps
	npm run -w frontend build

shell: frontend
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQB_DEFAULT_API_BASE_URL=$(QB_DEFAULT_API_BASE_URL) >/dev/null
	cmake --build $(BUILD_DIR) -j$(JOBS)

build: shell

test: build
	@scripts/run-tests

test-shell: build
	@scripts/run-tests shell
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
	rm -rf $(BUILD_DIR) dist

#!/usr/bin/env bash
# The long form of IPExec.RandomBodiesEndOrReport: 100000 random bodies of the
# test assembler's words (or COUNT), each stopped after 10^6 tokens, must end
# normally or with reported errors.  Run it in a sanitizer build too:
#
#   bash tests/stress/ip_random_bodies.sh build/src/Interpress/Interpress_test [COUNT]
#   bash tests/stress/ip_random_bodies.sh build-address/src/Interpress/Interpress_test
set -u
test_binary="$1"
count="${2:-100000}"
RASTELLE_IP_RANDOM_BODIES="$count" exec "$test_binary" --gtest_filter=IPExec.RandomBodiesEndOrReport

# The simulated market scripts/run.sh starts, and the README picture shows
# (tools/screenshot/capture.sh): 10,000 symbols, 2,000 row updates a second in
# updates of 100 rows, an after-hours list every 30 s and a ping every 10 s.
# Sourced by both.
# shellcheck disable=SC2034  # used by the scripts that source this file
SIM_DEFAULTS=(--symbols 10000 --rate 2000 --batch 100 --ah-every 30 --ping-every 10)

#!/usr/bin/env bash
# zem-sim against a backend of one's own, as the README tells it: list the simulated devices,
# register them with a standalone zem-backend, run with --backend, --ca and the credentials in
# the environment. Usage: own-backend.sh ZEM_SIM ZEM_BACKEND WORK_DIR
set -euo pipefail
sim=$1 backend=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
trap 'kill "$pid" 2>/dev/null || true' EXIT

api_key=own-backend-api-key-0001
refresh_token=own-backend-refresh-token-00112233445566778899aabbccddeeff001122
cat > "$work/scenario.json" <<JSON
{"name": "own-backend", "duration": "30m",
 "users": [{"name": "ada", "apiKey": "placeholder", "refreshToken": "placeholder"}],
 "beacons": [{"name": "door", "major": 9, "minor": 4, "inRange": true}],
 "events": [{"at": "0s", "do": "initSession", "expect": true},
            {"at": "0s", "do": "startPresence", "expect": "success"}],
 "expect": {"proofsValidated": {"min": 3}, "proofsFailed": 0, "recordIds": ["evt-night-market"]}}
JSON

key=$("$sim" --devices "$work/scenario.json" | awk '$1 == "door" {print $5}')
cat > "$work/seed.json" <<JSON
{"apiKeys": ["$api_key"], "refreshTokens": ["$refresh_token"],
 "beacons": [{"major": 9, "minor": 4, "publicKey": "$key", "events": ["evt-night-market"]}],
 "events": [{"id": "evt-night-market", "type": "market", "name": "Night Market",
             "description": "Food stalls.", "image": "https://images.example/m.png"}]}
JSON

"$backend" --port 0 --data-dir "$work/backend" --seed "$work/seed.json" > "$work/backend.txt" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q "^CA file:" "$work/backend.txt" && break; sleep 0.05; done
origin=$(sed -n 's|^base URL: \(https://[^/]*\)/.*|\1|p' "$work/backend.txt")
ca=$(sed -n 's|^CA file: *||p' "$work/backend.txt")

ZEM_SIM_API_KEY=$api_key ZEM_SIM_REFRESH_TOKEN=$refresh_token \
  "$sim" --quiet --backend "$origin" --ca "$ca" --run-dir "$work/run" "$work/scenario.json"

#!/usr/bin/env bash
# Times a scan of a 10,000-table PostgreSQL database with the developer tool: collection (the
# server's catalogue and statistics queries), then analysis of the collected file.
#   bench/scan_postgres.sh BUILD_DIR [TABLES]
# Starts the same throwaway clusters as scripts/test and stops them on exit.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: bench/scan_postgres.sh BUILD_DIR [TABLES]}
tables=${2:-10000}
tool="$build/tools/tunedesk-dev"

export TD_RUN_DIR
TD_RUN_DIR=$(mktemp -d "${TMPDIR:-/tmp}/tunedesk-scan.XXXXXX")
chmod 755 "$TD_RUN_DIR"
source "$root/scripts/services/postgres.sh"
cleanup() {
  td_stop_postgres || true
  rm -rf "$TD_RUN_DIR"
}
trap cleanup EXIT
td_start_postgres

# Each table has a primary key and one secondary index; every other one references its neighbour.
psql=(runuser -u postgres -- psql -X -q -v ON_ERROR_STOP=1 -h "$TD_RUN_DIR/pg-sock-main" -p "$TD_PG_PORT" -U postgres -d "$TD_PG_DATABASE")
"${psql[@]}" <<SQL
DO \$\$
BEGIN
  FOR i IN 0..$tables - 1 LOOP
    EXECUTE format('CREATE TABLE t_%s (id bigint PRIMARY KEY, parent_id bigint, created_at timestamptz)', i);
    EXECUTE format('CREATE INDEX t_%s_created_idx ON t_%s (created_at)', i, i);
    IF i % 2 = 1 THEN
      EXECUTE format('ALTER TABLE t_%s ADD FOREIGN KEY (parent_id) REFERENCES t_%s (id)', i, i - 1);
    END IF;
    -- One transaction for all of them would run out of lock slots.
    IF i % 500 = 499 THEN
      COMMIT;
    END IF;
  END LOOP;
END
\$\$;
ANALYZE;
SQL

profile="$TD_RUN_DIR/profile.json"
printf '{"id":"6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b","name":"scan","engine":"postgres","host":"%s","port":%s,"database":"%s","username":"%s","encrypt":true,"trust_server_certificate":true,"environment":"development","allow_apply":false,"query_timeout_seconds":300}' \
  "$TD_PG_HOST" "$TD_PG_PORT" "$TD_PG_DATABASE" "$TD_PG_USER" >"$profile"

export TUNEDESK_PASSWORD=$TD_PG_PASSWORD
echo "collect ($tables tables):"
/usr/bin/time -f "  %e s wall, %U s user, %S s system, %M KB peak" "$tool" collect "$profile" >"$TD_RUN_DIR/snapshot.json"
echo "  file: $(stat -c %s "$TD_RUN_DIR/snapshot.json") bytes"
echo "analyse:"
/usr/bin/time -f "  %e s wall, %U s user, %S s system, %M KB peak" "$tool" analyse "$TD_RUN_DIR/snapshot.json" >/dev/null

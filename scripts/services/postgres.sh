# Sourced by scripts/test: td_start_postgres / td_stop_postgres.
# Two throwaway PostgreSQL 15 clusters on 127.0.0.1 for the live engine tests:
#   main:  TLS with a self-signed certificate, pg_stat_statements preloaded, SCRAM passwords
#   notls: no TLS and no pg_stat_statements
# Exports (for the tests):
#   TD_PG_HOST, TD_PG_PORT, TD_PG_NOTLS_PORT, TD_PG_DATABASE,
#   TD_PG_USER / TD_PG_PASSWORD              the application's role (pg_monitor)
#   TD_PG_ADMIN_USER / TD_PG_ADMIN_PASSWORD  a superuser, for setting up fixtures
#   TD_PG_REFUSED_USER                       a role pg_hba.conf rejects (same password as TD_PG_USER)
#   TD_PG_SSL_CERT                           the main cluster's certificate (PEM)
# Needs $TD_RUN_DIR (created by scripts/test).

td_pg_bin=/usr/lib/postgresql/15/bin

td_pg_free_port() {
  local port
  for ((port = $1; port < $1 + 500; port++)); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  echo "no free port from $1" >&2
  return 1
}

td_pg_as_postgres() { runuser -u postgres -- "$@"; }

# td_pg_init NAME PORT WITH_TLS_AND_STATEMENTS(1|0)
td_pg_init() {
  local name=$1 port=$2 full=$3
  local data="$TD_RUN_DIR/pg-$name" sock="$TD_RUN_DIR/pg-sock-$name"
  mkdir -p "$data" "$sock"
  chown postgres:postgres "$data" "$sock"
  chmod 700 "$data"
  local pwfile="$TD_RUN_DIR/pg-admin-pw"
  td_pg_as_postgres "$td_pg_bin/initdb" -D "$data" -U postgres --auth-local=peer --auth-host=scram-sha-256 \
    --pwfile="$pwfile" -E UTF8 --locale=C.UTF-8 >"$TD_RUN_DIR/pg-$name-initdb.log" 2>&1 || {
    cat "$TD_RUN_DIR/pg-$name-initdb.log" >&2
    return 1
  }
  {
    echo "listen_addresses = '127.0.0.1'"
    echo "port = $port"
    echo "unix_socket_directories = '$sock'"
    echo "password_encryption = 'scram-sha-256'"
    echo "max_connections = 200"
    echo "fsync = off"
    echo "logging_collector = off"
    if [[ $full == 1 ]]; then
      echo "shared_preload_libraries = 'pg_stat_statements'"
      echo "ssl = on"
      echo "ssl_cert_file = '$data/server.crt'"
      echo "ssl_key_file = '$data/server.key'"
    fi
  } >>"$data/postgresql.conf"
  cat >"$data/pg_hba.conf" <<EOF
local all postgres peer
host all td_refused 127.0.0.1/32 reject
host all all 127.0.0.1/32 scram-sha-256
EOF
  chown postgres:postgres "$data/pg_hba.conf"
  if [[ $full == 1 ]]; then
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=tunedesk-test" \
      -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
      -keyout "$data/server.key" -out "$data/server.crt" >/dev/null 2>&1
    chown postgres:postgres "$data/server.key" "$data/server.crt"
    chmod 600 "$data/server.key"
    cp "$data/server.crt" "$TD_RUN_DIR/pg-server.crt"
    chmod 644 "$TD_RUN_DIR/pg-server.crt"
  fi
  touch "$TD_RUN_DIR/pg-$name.log"
  chown postgres:postgres "$TD_RUN_DIR/pg-$name.log"
  td_pg_as_postgres "$td_pg_bin/pg_ctl" -D "$data" -l "$TD_RUN_DIR/pg-$name.log" -w -t 60 start >/dev/null || {
    cat "$TD_RUN_DIR/pg-$name.log" >&2
    return 1
  }
  local psql=(runuser -u postgres -- psql -X -q -v ON_ERROR_STOP=1 -h "$sock" -p "$port" -U postgres)
  "${psql[@]}" -d postgres <<EOF
CREATE ROLE tunedesk LOGIN PASSWORD '$TD_PG_PASSWORD';
GRANT pg_monitor TO tunedesk;
CREATE ROLE td_refused LOGIN PASSWORD '$TD_PG_PASSWORD';
CREATE ROLE td_probe LOGIN PASSWORD '$TD_PG_PASSWORD';
EOF
  if [[ $full == 1 ]]; then
    "${psql[@]}" -d template1 -c "CREATE EXTENSION pg_stat_statements"
  fi
  "${psql[@]}" -d postgres -c "CREATE DATABASE td_test"
}

td_start_postgres() {
  if [[ ! -x $td_pg_bin/initdb ]]; then
    echo "PostgreSQL 15 is not installed ($td_pg_bin/initdb); live PostgreSQL tests will not find a server" >&2
    return 0
  fi
  TD_PG_PASSWORD=$(openssl rand -hex 16)
  TD_PG_ADMIN_PASSWORD=$(openssl rand -hex 16)
  printf '%s\n' "$TD_PG_ADMIN_PASSWORD" >"$TD_RUN_DIR/pg-admin-pw"
  chown postgres:postgres "$TD_RUN_DIR/pg-admin-pw"
  chmod 600 "$TD_RUN_DIR/pg-admin-pw"

  local port notls_port
  port=$(td_pg_free_port 54320) || return 1
  td_pg_init main "$port" 1 || return 1
  notls_port=$(td_pg_free_port $((port + 1))) || return 1
  td_pg_init notls "$notls_port" 0 || return 1

  export TD_PG_HOST=127.0.0.1 TD_PG_PORT=$port TD_PG_NOTLS_PORT=$notls_port TD_PG_DATABASE=td_test
  export TD_PG_USER=tunedesk TD_PG_PASSWORD TD_PG_ADMIN_USER=postgres TD_PG_ADMIN_PASSWORD
  export TD_PG_REFUSED_USER=td_refused TD_PG_PROBE_USER=td_probe TD_PG_SSL_CERT="$TD_RUN_DIR/pg-server.crt"
}

td_stop_postgres() {
  local name
  for name in main notls; do
    if [[ -f $TD_RUN_DIR/pg-$name/postmaster.pid ]]; then
      td_pg_as_postgres "$td_pg_bin/pg_ctl" -D "$TD_RUN_DIR/pg-$name" -m immediate -w stop >/dev/null 2>&1 || true
    fi
  done
}

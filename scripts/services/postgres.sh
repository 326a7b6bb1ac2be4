# Sourced by scripts/test: td_start_postgres / td_stop_postgres.
td_start_postgres() { :; }
td_stop_postgres() { :; }

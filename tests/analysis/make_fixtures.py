#!/usr/bin/env python3
"""Writes the end-to-end snapshot fixtures of tests/fixtures/analysis/.

The snapshot files are what the tests read; this script only says why each value is there.
Run it, then pass every output through `tunedesk-dev snapshot` so the files are in the exact
file form the application writes:

    python3 tests/analysis/make_fixtures.py /tmp/raw
    for f in /tmp/raw/*.json; do
      build/tools/tunedesk-dev snapshot "$f" > tests/fixtures/analysis/$(basename "$f")
    done

Three variants of each engine's snapshot:
  base    - between the two engines every rule fires at least once, and each engine also
            carries the other engine's triggers, which must stay silent;
  drift   - counters moved within their digit counts, statement white space reshuffled away
            from the words the text rules look for, and fields that only reach evidence or
            explanations changed: every finding keeps its identifier;
  renamed - one table renamed wherever the snapshot names it: only the findings about that
            table change their identifiers.
"""

import json
import sys
from pathlib import Path


def col(name, data_type, nullable=False, max_length=None):
    return {"name": name, "data_type": data_type, "nullable": nullable, "max_length": max_length}


def table(schema, name, rows, total, index_bytes, pk, columns, full_scans, index_lookups, **opt):
    t = {"schema": schema, "name": name, "row_count": rows, "total_bytes": total,
         "index_bytes": index_bytes, "has_primary_key": pk, "columns": columns,
         "full_scans": full_scans, "index_lookups": index_lookups}
    t.update(opt)
    return t


def index(schema, tab, name, columns, definition, size, seeks=0, scans=0, lookups=0, updates=0,
          included=(), unique=False, pk=False, clustered=False, disabled=False, invalid=False,
          partial=False, last_used=None):
    return {"schema": schema, "table": tab, "name": name, "columns": list(columns),
            "included": list(included), "definition": definition, "is_unique": unique,
            "is_primary_key": pk, "is_clustered": clustered, "is_disabled": disabled,
            "is_invalid": invalid, "is_partial": partial, "size_bytes": size, "seeks": seeks,
            "scans": scans, "lookups": lookups, "updates": updates, "last_used": last_used,
            "fragmentation_pct": None}


def mssql_def(schema, tab, name, keys, included=(), unique=False):
    q = lambda n: "[" + n.replace("]", "]]") + "]"
    text = "CREATE {}INDEX {} ON {}.{} ({})".format("UNIQUE " if unique else "", q(name), q(schema),
                                                   q(tab), ", ".join(q(k) for k in keys))
    if included:
        text += " INCLUDE ({})".format(", ".join(q(c) for c in included))
    return text + ";"


def setting(name, value, unit=None, source=None):
    return {"name": name, "value": value, "unit": unit, "source": source}


def statement(sid, text, calls, total, mean, maxt, rows, **opt):
    s = {"id": sid, "text": text, "calls": calls, "total_time_ms": total, "mean_time_ms": mean,
         "max_time_ms": maxt, "rows_returned": rows}
    s.update(opt)
    return s


def plan(*elements):
    body = "".join(elements)
    return ('<ShowPlanXML xmlns="http://schemas.microsoft.com/sqlserver/2004/07/showplan" '
            'Version="1.564" Build="15.0.4322.2"><BatchSequence><Batch><Statements>'
            '<StmtSimple StatementType="SELECT"><QueryPlan>' + body +
            '</QueryPlan></StmtSimple></Statements></Batch></BatchSequence></ShowPlanXML>')


def missing_index_group(impact, schema, tab, column):
    return ('<MissingIndexes><MissingIndexGroup Impact="{}"><MissingIndex Database="[Shop]" '
            'Schema="{}" Table="{}"><ColumnGroup Usage="EQUALITY"><Column Name="[{}]" ColumnId="2"/>'
            '</ColumnGroup></MissingIndex></MissingIndexGroup></MissingIndexes>').format(
                impact, schema, tab, column)


def convert(expression):
    return '<Warnings><PlanAffectingConvert ConvertIssue="Seek Plan" Expression="{}"/></Warnings>'.format(
        expression.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;").replace(">", "&gt;"))


def sql_server(variant):
    drift = variant == "drift"
    orders = "Purchases" if variant == "renamed" else "Orders"
    # Counters move within their digit counts in the drift copy.
    d = (lambda base, moved: moved if drift else base)

    s1 = ("SELECT o.OrderId, o.Total FROM dbo.{0} o WHERE o.CustomerId = @p1 "
          "AND YEAR(o.CreatedAt) = @p2 ORDER BY o.CreatedAt DESC").format(orders)
    s2 = "SELECT * FROM dbo.Customers WHERE Email = @email"
    s3 = "SELECT p.Name, p.Price FROM dbo.Products p WITH (NOLOCK) WHERE p.Name LIKE N'%' + @term + '%'"
    s4 = "SELECT COUNT(*) FROM dbo.OrderLines WHERE ProductId = @p1"
    s5 = "UPDATE dbo.Customers SET LastSeen = SYSUTCDATETIME() WHERE Email = @email"
    s6 = "SELECT CustomerId, SUM(Total) FROM dbo.{0} GROUP BY CustomerId ORDER BY SUM(Total) DESC".format(orders)
    s7 = "SELECT Sku FROM dbo.Products WHERE Discontinued = 1"
    if drift:
        s1 = ("\n  SELECT o.OrderId,\n         o.Total FROM dbo.{0} o WHERE o.CustomerId = @p1\n"
              "   AND  YEAR(o.CreatedAt) = @p2 ORDER BY o.CreatedAt DESC\n").format(orders)
        s2 = "SELECT * FROM dbo.Customers WHERE Email =\t@email "
        s3 = "SELECT p.Name,\r\n       p.Price FROM dbo.Products p WITH (NOLOCK) WHERE p.Name LIKE N'%' + @term + '%'"
        s4 = "SELECT COUNT(*)   FROM dbo.OrderLines WHERE ProductId = @p1"
        s5 = "UPDATE dbo.Customers\n   SET LastSeen = SYSUTCDATETIME() WHERE Email = @email"
        s6 = "SELECT CustomerId,\n       SUM(Total) FROM dbo.{0} GROUP BY CustomerId ORDER BY SUM(Total) DESC".format(orders)
        s7 = "  SELECT Sku FROM dbo.Products WHERE Discontinued = 1  "
    email = "CONVERT_IMPLICIT(nvarchar(320),[Shop].[dbo].[Customers].[Email],0)=[@email]"

    statements = [
        # 43% of all statement time: SLOW_QUERY high, quick-but-frequent wording; 133 pages per
        # row; YEAR() in the WHERE clause. Its plan's index request is for a table that
        # MSSQL.MISSING_INDEX already reports, so MSSQL.PLAN_MISSING_INDEX stays silent.
        statement("0x9F3A1C44D2E07B11", s1, d(120000, 130000), d(540000.0, 560000.0), d(4.5, 4.31),
                  d(950.25, 990.5), d(360000, 390000), logical_reads=d(48000000, 52000000),
                  physical_reads=d(120000, 130000), cpu_time_ms=d(410000.0, 420000.0),
                  plan=plan(missing_index_group(d("91.2", "93.7"), "[dbo]", "[" + orders + "]", "CustomerId"),
                            missing_index_group("40.1", "[dbo]", "[" + orders + "]", "CreatedAt")),
                  last_execution="2026-03-01T07:59:12.250Z"),
        # SELECT *, a plan-affecting conversion of Customers.Email and a 45.5% index request on
        # a table that has no MSSQL.MISSING_INDEX finding (45.5 rounds to an even 46).
        statement("0x11AA22BB33CC44DD", s2, d(8000, 8500), d(310000.0, 320000.0), d(38.75, 37.6),
                  d(2100.0, 2300.0), d(8000, 8500), logical_reads=d(1200000, 1300000),
                  plan=plan(missing_index_group("45.5", "[dbo]", "[Customers]", "Email"), convert(email))),
        # NOLOCK and a leading wildcard; no page counts, so SLOW_QUERY has no "Pages read".
        statement("0x5E5E5E5E01020304", s3, d(2400, 2600), d(180000.0, 185000.0), d(75.0, 71.2),
                  d(4100.0, 4300.0), d(96000, 99000),
                  plan=plan(convert("CONVERT_IMPLICIT(int,[@p1],0)"))),
        # An aggregate: many pages per row, but no HIGH_READ_AMPLIFICATION.
        statement("0x0BADF00D0BADF00D", s4, d(1500, 1600), d(95000.0, 97000.0), d(63.33, 60.6),
                  d(800.0, 820.0), d(1500, 1600), logical_reads=d(90000000, 95000000)),
        # Just under a 5% share; its plan converts Customers.Email as well.
        statement("0x7777888899990000", s5, d(6000, 6100), d(60000.0, 61000.0), d(10.0, 10.1),
                  d(120.0, 130.0), d(6000, 6100), logical_reads=d(30000, 31000),
                  plan=plan(convert(email))),
        # 2 GiB written to temporary files (only PostgreSQL fills temp_bytes; the rule runs on both).
        statement("0x4242424242424242", s6, d(400, 410), d(40000.0, 41000.0), d(100.0, 100.5),
                  d(900.0, 950.0), d(1200000, 1300000), temp_bytes=d(2147483648, 2147483999)),
        # 5000 pages per row: HIGH_READ_AMPLIFICATION high.
        statement("0x1234123412341234", s7, d(50, 51), d(20000.0, 20500.0), d(400.0, 401.9),
                  d(600.0, 610.0), d(50, 51), logical_reads=d(250000, 255000)),
    ]

    tables = [
        table("dbo", orders, d(4200000, 4300000), 12884901888, 8589934592, True,
              [col("OrderId", "int"), col("CustomerId", "int"), col("CreatedAt", "datetime2"),
               col("Status", "varchar", max_length=20), col("Total", "decimal")],
              d(1200, 1300), d(9800000, 9900000), stats_updated="2026-02-27T02:00:00Z",
              rows_modified_since_stats=d(90000, 95000)),
        # Statistics 60% out of date: MSSQL.STALE_STATISTICS high, refreshed 45 days before --now.
        table("dbo", "Customers", d(850000, 860000), 536870912, 134217728, True,
              [col("CustomerId", "int"), col("Email", "varchar", max_length=320)],
              d(300, 310), d(2500000, 2600000), stats_updated=d("2026-01-15T03:00:00Z", "2026-01-14T23:00:00Z"),
              rows_modified_since_stats=d(510000, 530000)),
        table("dbo", "Products", d(40000, 41000), 33554432, 8388608, True,
              [col("ProductId", "int"), col("Sku", "varchar", max_length=32)], d(900, 950), d(60000, 61000)),
        table("dbo", "OrderLines", d(16000000, 17000000), 6442450944, 2147483648, True,
              [col("OrderLineId", "bigint"), col("OrderId", "int")], d(40, 41), d(7000000, 7100000)),
        table("dbo", "Payments", d(2500000, 2600000), 1073741824, 268435456, True,
              [col("PaymentId", "int"), col("InvoiceId", "int")], d(20, 21), d(400000, 410000)),
        table("dbo", "Invoices", d(900000, 910000), 805306368, 268435456, True,
              [col("InvoiceId", "int"), col("Number", "varchar", max_length=40)], d(10, 11), d(300000, 310000)),
        # A heap of 12 million rows. It also carries PostgreSQL-only triggers (dead rows, many
        # sequential scans, never analysed) that must not fire on SQL Server.
        table("dbo", "AuditLog", d(12000000, 13000000), 3221225472, 0, False,
              [col("At", "datetime2"), col("What", "nvarchar", nullable=True)], d(5000, 5100), 0,
              dead_rows=d(5000000, 5100000)),
    ]

    o = orders
    indexes = [
        index("dbo", o, "PK_" + orders, ["OrderId"], mssql_def("dbo", o, "PK_" + orders, ["OrderId"], unique=True),
              4294967296, seeks=d(8000000, 8100000), scans=d(1200, 1300), updates=d(900000, 910000),
              unique=True, pk=True, clustered=True, last_used="2026-03-01T07:59:00Z"),
        # Contained in the next one: REDUNDANT_INDEX.
        index("dbo", o, "IX_Orders_Status", ["Status"], mssql_def("dbo", o, "IX_Orders_Status", ["Status"]),
              536870912, seeks=d(3000, 3100), updates=d(150000, 160000)),
        index("dbo", o, "IX_Orders_Status_CreatedAt", ["Status", "CreatedAt"],
              mssql_def("dbo", o, "IX_Orders_Status_CreatedAt", ["Status", "CreatedAt"]), 805306368,
              seeks=d(45000, 46000), updates=d(150000, 160000)),
        # Never read, 2 GiB: UNUSED_INDEX high.
        index("dbo", o, "IX_Orders_ShipDate", ["ShipDate"], mssql_def("dbo", o, "IX_Orders_ShipDate", ["ShipDate"]),
              2147483648, updates=d(250000, 260000)),
        # Never read but hardly written: counted as never read by TOO_MANY_INDEXES only.
        index("dbo", o, "IX_Orders_Region", ["Region"], mssql_def("dbo", o, "IX_Orders_Region", ["Region"]),
              268435456, updates=d(500, 600)),
        # More key lookups than seeks: MSSQL.KEY_LOOKUP_HEAVY.
        index("dbo", o, "IX_Orders_Total", ["Total"], mssql_def("dbo", o, "IX_Orders_Total", ["Total"]),
              1073741824, seeks=d(200000, 210000), lookups=d(350000, 360000), updates=d(150000, 160000)),
        index("dbo", o, "IX_Orders_Coupon", ["CouponCode"], mssql_def("dbo", o, "IX_Orders_Coupon", ["CouponCode"]),
              0, disabled=True),
        index("dbo", o, "IX_Orders_Channel", ["Channel"], mssql_def("dbo", o, "IX_Orders_Channel", ["Channel"]),
              1073741824, seeks=d(1200, 1300), updates=d(150000, 160000)),
        index("dbo", o, "IX_Orders_Warehouse", ["WarehouseId"],
              mssql_def("dbo", o, "IX_Orders_Warehouse", ["WarehouseId"]), 1610612736, seeks=d(800, 900),
              updates=d(150000, 160000)),
        index("dbo", "Customers", "PK_Customers", ["CustomerId"],
              mssql_def("dbo", "Customers", "PK_Customers", ["CustomerId"], unique=True), 402653184,
              seeks=d(2500000, 2600000), scans=d(300, 310), updates=d(600000, 610000), unique=True, pk=True,
              clustered=True),
        index("dbo", "Products", "PK_Products", ["ProductId"],
              mssql_def("dbo", "Products", "PK_Products", ["ProductId"], unique=True), 25165824,
              seeks=d(50000, 51000), updates=d(2000, 2100), unique=True, pk=True, clustered=True),
        # Covers the server's own suggestion for Products(Sku), which therefore gives nothing.
        index("dbo", "Products", "IX_Products_Sku", ["Sku"], mssql_def("dbo", "Products", "IX_Products_Sku", ["Sku"]),
              8388608, seeks=d(10000, 11000), updates=d(2000, 2100)),
        index("dbo", "OrderLines", "PK_OrderLines", ["OrderLineId"],
              mssql_def("dbo", "OrderLines", "PK_OrderLines", ["OrderLineId"], unique=True), 4294967296,
              seeks=d(7000000, 7100000), updates=d(3000000, 3100000), unique=True, pk=True, clustered=True),
        index("dbo", "Payments", "PK_Payments", ["PaymentId"],
              mssql_def("dbo", "Payments", "PK_Payments", ["PaymentId"], unique=True), 805306368,
              seeks=d(400000, 410000), updates=d(90000, 91000), unique=True, pk=True, clustered=True),
        index("dbo", "Invoices", "PK_Invoices", ["InvoiceId"],
              mssql_def("dbo", "Invoices", "PK_Invoices", ["InvoiceId"], unique=True), 536870912,
              seeks=d(300000, 310000), updates=d(40000, 41000), unique=True, pk=True, clustered=True),
        # Flagged invalid: PG.INVALID_INDEX runs on both engines and writes PostgreSQL SQL.
        index("dbo", "Invoices", "IX_Invoices_Number", ["Number"],
              mssql_def("dbo", "Invoices", "IX_Invoices_Number", ["Number"]), 67108864, seeks=d(1500, 1600),
              updates=d(40000, 41000), invalid=True),
    ]

    foreign_keys = [
        # Skipped: MSSQL.MISSING_INDEX proposes IX_Orders_CustomerId_CreatedAt, which holds this
        # key's own index name.
        {"name": "FK_Orders_Customers", "schema": "dbo", "table": o, "columns": ["CustomerId"],
         "referenced_schema": "dbo", "referenced_table": "Customers"},
        # Matches the OrderLines candidate exactly: named in MSSQL.MISSING_INDEX, and skipped here.
        {"name": "FK_OrderLines_Orders", "schema": "dbo", "table": "OrderLines", "columns": ["OrderId"],
         "referenced_schema": "dbo", "referenced_table": o},
        # 2.5 million rows and no index on InvoiceId: FOREIGN_KEY_NOT_INDEXED high.
        {"name": "FK_Payments_Invoices", "schema": "dbo", "table": "Payments", "columns": ["InvoiceId"],
         "referenced_schema": "dbo", "referenced_table": "Invoices"},
    ]

    hints = [
        # Merged into one candidate (CustomerId, CreatedAt) INCLUDE (Total, Status): high, with
        # the writes caveat (the clustered index takes about 2679 writes an hour) and the
        # index-count caveat (9 existing indexes).
        {"schema": "dbo", "table": o, "equality_columns": ["CustomerId"], "inequality_columns": [],
         "included_columns": ["Status", "Total"], "user_seeks": d(30000, 31000), "user_scans": 20,
         "avg_total_user_cost": 8.0, "avg_user_impact": 70.0, "last_user_seek": "2026-03-01T07:58:00Z"},
        {"schema": "dbo", "table": o, "equality_columns": ["CustomerId"], "inequality_columns": ["CreatedAt"],
         "included_columns": ["Total"], "user_seeks": d(150000, 160000), "user_scans": 0,
         "avg_total_user_cost": d(12.5, 12.9), "avg_user_impact": 88.0, "last_user_seek": None},
        # 10500 uses over 336 hours: medium, and it names FK_OrderLines_Orders.
        {"schema": "dbo", "table": "OrderLines", "equality_columns": ["OrderId"], "inequality_columns": [],
         "included_columns": [], "user_seeks": d(9000, 9100), "user_scans": 1500,
         "avg_total_user_cost": 3.2, "avg_user_impact": 62.5, "last_user_seek": "2026-02-28T22:10:00Z"},
        {"schema": "dbo", "table": "Products", "equality_columns": ["Sku"], "inequality_columns": [],
         "included_columns": [], "user_seeks": d(500, 510), "user_scans": 0,
         "avg_total_user_cost": 0.4, "avg_user_impact": 95.0, "last_user_seek": None},
    ]

    settings = [
        setting("auto_update_statistics", "false", source="database"),
        setting("auto_shrink", "true", source="database"),
        setting("query_store", d("OFF", "READ_ONLY"), source="database"),
        setting("cost threshold for parallelism", "5", source="server"),
        setting("max degree of parallelism", d("0", "8"), source="server"),
        # PostgreSQL-only triggers; work_mem also gives the spill finding its caveat.
        setting("random_page_cost", "4"),
        setting("effective_cache_size", "524288"),
        setting("statement_timeout", "0"),
        setting("autovacuum", "off"),
        setting("work_mem", "4096"),
    ]

    sessions = [
        # 420 s and 310.5 s blocked: the same title once digits are masked, so the second has "-2".
        {"session_id": "57", "state": "suspended", "duration_seconds": d(420.0, 480.0),
         "query": "UPDATE dbo.{} SET Status = @s WHERE OrderId = @id".format(o) if not drift
         else "UPDATE dbo.Orders\n   SET Status = @s WHERE OrderId = @id",
         "blocked_by": "61", "wait_type": "LCK_M_U"},
        {"session_id": "58", "state": "suspended", "duration_seconds": d(310.5, 350.0), "query": None,
         "blocked_by": "57", "wait_type": "LCK_M_S"},
        {"session_id": "70", "state": "suspended", "duration_seconds": 12.0, "query": "SELECT 1",
         "blocked_by": "57", "wait_type": "LCK_M_S"},
        # PostgreSQL's idle-in-transaction words: no finding on SQL Server.
        {"session_id": "64", "state": "idle in transaction", "duration_seconds": 900.0,
         "query": "SELECT 2", "blocked_by": None, "wait_type": None},
    ]

    waits = [
        {"wait_type": "LCK_M_U", "wait_time_ms": d(5400000.0, 5500000.0), "waiting_tasks": d(1200, 1300),
         "signal_wait_time_ms": 1500.0},
        {"wait_type": "PAGEIOLATCH_SH", "wait_time_ms": d(3000000.0, 3100000.0), "waiting_tasks": 880000,
         "signal_wait_time_ms": 90000.0},
        {"wait_type": "CXPACKET", "wait_time_ms": d(2500000.0, 2400000.0), "waiting_tasks": 4100000,
         "signal_wait_time_ms": None},
        {"wait_type": "LCK_M_X", "wait_time_ms": d(1800000.0, 1700000.0), "waiting_tasks": 300,
         "signal_wait_time_ms": 200.0},
        {"wait_type": "WRITELOG", "wait_time_ms": 900000.0, "waiting_tasks": 2200000,
         "signal_wait_time_ms": 40000.0},
        # Five characters only: not a lock wait.
        {"wait_type": "LCK_M", "wait_time_ms": 100000.0, "waiting_tasks": 10, "signal_wait_time_ms": None},
    ]

    return {
        "schema_version": 1,
        "collected_at": d("2026-03-01T08:00:00Z", "2026-03-01T09:30:00.125Z"),
        "engine": "sql_server",
        "server": {"version": d("Microsoft SQL Server 2019 (RTM-CU22) (KB5027702) - 15.0.4322.2 (X64)",
                                "Microsoft SQL Server 2019 (RTM-CU23) (KB5030333) - 15.0.4335.1 (X64)"),
                   "major_version": 15, "edition": "Enterprise Edition (64-bit)", "cpu_count": d(16, 32),
                   "memory_mb": d(65536, 131072), "stats_window_hours": d(336.0, 340.0)},
        "database": "Shop",
        "settings": settings,
        "statements": statements,
        "tables": tables,
        "indexes": indexes,
        "foreign_keys": foreign_keys,
        "missing_index_hints": hints,
        "waits": waits,
        "sessions": sessions,
        "notes": [{"severity": "info", "subject": "slow query statistics",
                   "detail": d("Statement figures come from the plan cache; Query Store is off.",
                               "Statement figures come from the plan cache."),
                   "remedy": None}],
    }


def postgres(variant):
    drift = variant == "drift"
    events = "app_events" if variant == "renamed" else "events"
    d = (lambda base, moved: moved if drift else base)
    e = events

    def pgdef(name, cols, unique=False):
        return "CREATE {}INDEX {} ON public.{} USING btree ({})".format(
            "UNIQUE " if unique else "", name, e, ", ".join(cols))

    ev_updates = d(2600000, 2700000)
    indexes = [
        index("public", e, "events_pkey", ["id"], pgdef("events_pkey", ["id"], unique=True), 536870912,
              seeks=d(9000000, 9100000), updates=ev_updates, unique=True, pk=True),
        index("public", e, "events_created_at_idx", ["created_at"], pgdef("events_created_at_idx", ["created_at"]),
              402653184, seeks=d(5000, 5100), updates=ev_updates),
        # Never read and written 35862 times an hour: UNUSED_INDEX high; also contained in the
        # next one: REDUNDANT_INDEX.
        index("public", e, "events_user_id_idx", ["user_id"], pgdef("events_user_id_idx", ["user_id"]),
              402653184, updates=ev_updates),
        index("public", e, "events_user_id_kind_idx", ["user_id", "kind"],
              pgdef("events_user_id_kind_idx", ["user_id", "kind"]), 603979776, seeks=d(12000, 13000),
              updates=ev_updates),
        index("public", e, "events_kind_idx", ["kind"], pgdef("events_kind_idx", ["kind"]), 201326592,
              seeks=d(300, 310), updates=ev_updates),
        index("public", e, "events_payload_idx", ["payload"],
              "CREATE INDEX events_payload_idx ON public.{} USING gin (payload)".format(e), 1073741824,
              seeks=d(40, 45), updates=ev_updates),
        # Left invalid by an interrupted concurrent build: PG.INVALID_INDEX, and unread too.
        index("public", e, "events_tenant_idx", ["tenant_id"], pgdef("events_tenant_idx", ["tenant_id"]),
              268435456, updates=ev_updates, invalid=True),
        # SQL Server's key-lookup counters (PostgreSQL never fills them): no finding here.
        index("public", e, "events_session_idx", ["session_id"], pgdef("events_session_idx", ["session_id"]),
              268435456, seeks=d(150000, 160000), lookups=d(200000, 210000), updates=ev_updates),
        # Flagged disabled: MSSQL.DISABLED_INDEX runs on both engines and writes SQL Server SQL.
        index("public", e, "events_device_idx", ["device_id"], pgdef("events_device_idx", ["device_id"]),
              134217728, seeks=d(25, 26), updates=ev_updates, disabled=True),
        index("sales", "orders", "orders_pkey", ["id"],
              "CREATE UNIQUE INDEX orders_pkey ON sales.orders USING btree (id)", 40960000,
              seeks=d(900000, 910000), updates=d(300000, 310000), unique=True, pk=True),
        index("sales", "order_items", "order_items_pkey", ["id"],
              "CREATE UNIQUE INDEX order_items_pkey ON sales.order_items USING btree (id)", 167772160,
              seeks=d(50000, 51000), updates=d(900000, 910000), unique=True, pk=True),
        # Leads with order_id: the foreign key of order_items is covered.
        index("sales", "order_items", "order_items_order_id_idx", ["order_id"],
              "CREATE INDEX order_items_order_id_idx ON sales.order_items USING btree (order_id)", 167772160,
              seeks=d(700000, 710000), updates=d(900000, 910000)),
        index("sales", "customers", "customers_pkey", ["id"],
              "CREATE UNIQUE INDEX customers_pkey ON sales.customers USING btree (id)", 13631488,
              seeks=d(800000, 810000), updates=d(20000, 21000), unique=True, pk=True),
    ]

    tables = [
        # 1800 sequential scans of 25 million rows: PG.TABLE_SCANNED_REPEATEDLY critical; 26% dead
        # rows: PG.TABLE_BLOAT medium; eight non-constraint indexes: TOO_MANY_INDEXES low.
        table("public", e, d(25000000, 26000000), 9663676416, 4294967296, True,
              [col("id", "bigint", max_length=8), col("user_id", "bigint", max_length=8),
               col("kind", "text"), col("payload", "jsonb", nullable=True)],
              d(1800, 1900), d(2400, 2500), dead_rows=d(9000000, 9300000),
              last_vacuum=d("2026-02-10T06:00:00Z", "2026-02-10T09:15:00Z"),
              last_analyze="2026-02-28T04:00:00Z", rows_modified_since_stats=d(9000000, 9100000)),
        # Never analysed and 700 MiB: PG.TABLE_NEVER_ANALYZED.
        table("public", "sessions_raw", 0, 734003200, 0, False,
              [col("sid", "text"), col("blob", "bytea", nullable=True)], d(12, 13), 0, dead_rows=0),
        # Never analysed but under 1 MiB: nothing.
        table("public", "country_codes", 0, 524288, 0, False, [col("code", "character(2)")], 3, 0),
        # No primary key, 3.2 million rows: TABLE_WITHOUT_PRIMARY_KEY with the PostgreSQL tail.
        table("public", "audit_trail", d(3200000, 3300000), 1288490188, 0, False,
              [col("at", "timestamp with time zone", max_length=8), col("what", "text", nullable=True)],
              d(40, 41), 0, dead_rows=d(1000, 1100), last_vacuum="2026-03-01T01:00:00Z",
              last_analyze="2026-03-01T01:00:00Z"),
        # An unindexed foreign key on 1.8 million rows: FOREIGN_KEY_NOT_INDEXED high. SQL
        # Server's modification counter is present too and must not fire on PostgreSQL.
        table("sales", "orders", d(1800000, 1900000), 429496729, 40960000, True,
              [col("id", "integer", max_length=4), col("customer_id", "integer", max_length=4)],
              d(40, 45), d(900000, 910000), dead_rows=d(120000, 130000),
              last_vacuum="2026-02-26T12:00:00Z", last_analyze="2026-02-26T12:00:00Z",
              rows_modified_since_stats=1500000, stats_updated="2025-06-01T00:00:00Z"),
        # 45% dead rows and never vacuumed: PG.TABLE_BLOAT high.
        table("sales", "order_items", d(7400000, 7600000), 1073741824, 335544320, True,
              [col("id", "bigint", max_length=8), col("order_id", "integer", max_length=4)],
              d(30, 31), d(1400000, 1500000), dead_rows=d(6000000, 6100000),
              last_analyze="2026-02-20T00:00:00Z"),
        table("sales", "customers", d(600000, 610000), 134217728, 13631488, True,
              [col("id", "integer", max_length=4), col("email", "character varying(320)", nullable=True)],
              d(15, 16), d(800000, 810000), dead_rows=d(2000, 2100), last_vacuum="2026-02-28T00:00:00Z",
              last_analyze="2026-02-28T00:00:00Z"),
    ]

    foreign_keys = [
        {"name": "orders_customer_id_fkey", "schema": "sales", "table": "orders", "columns": ["customer_id"],
         "referenced_schema": "sales", "referenced_table": "customers"},
        {"name": "order_items_order_id_fkey", "schema": "sales", "table": "order_items", "columns": ["order_id"],
         "referenced_schema": "sales", "referenced_table": "orders"},
    ]

    settings = [
        setting("autovacuum", "off", source="configuration file"),
        setting("effective_cache_size", "524288", unit="8kB", source="default"),
        setting("random_page_cost", "4", source="default"),
        setting("seq_page_cost", "1", source="default"),
        # Not preloaded: PG.NO_QUERY_STATISTICS gives the five-step comment block.
        setting("shared_preload_libraries", d("auto_explain", "auto_explain,pg_prewarm"),
                source="configuration file"),
        setting("statement_timeout", "0", unit="ms", source="default"),
        setting("work_mem", d("4096", "8192"), unit="kB", source="default"),
        # SQL Server-only triggers: no finding on PostgreSQL.
        setting("query_store", "off"),
        setting("auto_update_statistics", "false"),
        setting("auto_shrink", "true"),
        setting("cost threshold for parallelism", "5"),
    ]

    sessions = [
        # Blocked 45.5 s, which rounds to an even 46: BLOCKED_SESSION medium with the PostgreSQL block.
        {"session_id": "4711", "state": "active", "duration_seconds": d(45.5, 47.25),
         "query": d("UPDATE sales.orders SET status = $1 WHERE id = $2",
                    "UPDATE sales.orders\n   SET status = $1\n WHERE id = $2"),
         "blocked_by": "4702", "wait_type": "Lock:transactionid"},
        # Idle in a transaction for 1251 s (high) and 75 s without a query text (medium).
        {"session_id": "4702", "state": "idle in transaction", "duration_seconds": d(1250.75, 1390.0),
         "query": "SELECT * FROM sales.orders WHERE id = $1 FOR UPDATE", "blocked_by": None,
         "wait_type": "Client:ClientRead"},
        {"session_id": "4720", "state": "idle in transaction", "duration_seconds": d(75.0, 88.0), "query": None,
         "blocked_by": None, "wait_type": None},
        {"session_id": "4730", "state": "idle in transaction (aborted)", "duration_seconds": 5000.0,
         "query": "SELECT 1/0", "blocked_by": None, "wait_type": None},
        {"session_id": "4740", "state": "idle", "duration_seconds": 9999.0, "query": "COMMIT",
         "blocked_by": None, "wait_type": "Client:ClientRead"},
    ]

    # The PostgreSQL collector never fills waits; MSSQL.HIGH_LOCK_WAITS has no engine test and
    # fires on these: 3 s of 10 s is a 30% share, medium.
    waits = [
        {"wait_type": "IO_COMPLETION", "wait_time_ms": d(7000.0, 7100.0), "waiting_tasks": 90,
         "signal_wait_time_ms": None},
        {"wait_type": "LCK_M_S", "wait_time_ms": d(3000.0, 3050.0), "waiting_tasks": 4, "signal_wait_time_ms": None},
    ]

    return {
        "schema_version": 1,
        "collected_at": d("2026-03-01T08:00:00Z", "2026-03-01T10:45:00Z"),
        "engine": "postgres",
        "server": {"version": d("PostgreSQL 15.6 (Debian 15.6-0+deb12u1) on x86_64-pc-linux-gnu, compiled by gcc (Debian 12.2.0-14) 12.2.0, 64-bit",
                                "PostgreSQL 15.7 (Debian 15.7-0+deb12u1) on x86_64-pc-linux-gnu, compiled by gcc (Debian 12.2.0-14) 12.2.0, 64-bit"),
                   "major_version": 15, "edition": None, "cpu_count": None, "memory_mb": d(128, 256),
                   "stats_window_hours": d(72.5, 80.0)},
        "database": "analytics",
        "settings": settings,
        "statements": [],
        "tables": tables,
        "indexes": indexes,
        "foreign_keys": foreign_keys,
        # SQL Server's own suggestions: MSSQL.MISSING_INDEX does not run on PostgreSQL.
        "missing_index_hints": [
            {"schema": "sales", "table": "orders", "equality_columns": ["customer_id"], "inequality_columns": [],
             "included_columns": [], "user_seeks": 50000, "user_scans": 0, "avg_total_user_cost": 20.0,
             "avg_user_impact": 90.0, "last_user_seek": None}],
        "waits": waits,
        "sessions": sessions,
        "notes": [
            {"severity": "degraded", "subject": "slow query statistics",
             "detail": "pg_stat_statements is not installed, so there are no per-query timings to analyse. "
                       "Everything else in this scan still ran.",
             "remedy": "CREATE EXTENSION pg_stat_statements; (also needs shared_preload_libraries = "
                       "'pg_stat_statements' and a restart)"},
            {"severity": "info", "subject": "wait statistics",
             "detail": "PostgreSQL does not accumulate wait statistics over time — pg_stat_activity only shows "
                       "what is waiting at this instant — so there is no wait breakdown to report.",
             "remedy": "Install the pg_wait_sampling extension if you need a wait-event history."},
        ],
    }


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    out.mkdir(parents=True, exist_ok=True)
    for engine, build in (("sql_server", sql_server), ("postgres", postgres)):
        for variant in ("base", "drift", "renamed"):
            name = f"{engine}.snapshot.json" if variant == "base" else f"{engine}_{variant}.snapshot.json"
            (out / name).write_text(json.dumps(build(variant), ensure_ascii=False), encoding="utf-8")


if __name__ == "__main__":
    main()

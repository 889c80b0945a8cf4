// Drives sqlsim with Go's SQL Server driver (github.com/denisenkom/go-mssqldb, Debian's 2017 snapshot), a TDS
// client written without FreeTDS: what the simulator answers must also satisfy a second, independent reader of the
// protocol. The driver asks for TDS 7.4, reads the token stream itself, and hands INFO messages (PRINT) only to
// its logger; each test says how this client observes what it checks.
//
// Built by CMake (go test -c, GOPATH mode, offline) and run by CTest as
//
//	goclient.test -sqlsim PATH
//
// in this folder, so that testdata/scenario.json is found.
package goclient

import (
	"bufio"
	"context"
	"database/sql"
	"errors"
	"flag"
	"fmt"
	"os"
	"os/exec"
	"path/filepath"
	"strings"
	"sync"
	"syscall"
	"testing"
	"time"

	mssql "github.com/denisenkom/go-mssqldb"
)

var sqlsimPath = flag.String("sqlsim", "", "the sqlsim executable")

// The driver's log flags (tds.go): ERROR tokens, INFO tokens, and the debug trace that names each token's number.
const (
	logErrors      = 1
	logMessages    = 2
	logTransaction = 32
	logDebug       = 64
)

// The driver has one logger for all its connections; the tests run one after another and clear it in between.
type recorder struct {
	mu    sync.Mutex
	lines []string
}

func (r *recorder) Printf(format string, v ...interface{}) { r.add(fmt.Sprintf(format, v...)) }
func (r *recorder) Println(v ...interface{})               { r.add(fmt.Sprintln(v...)) }

func (r *recorder) add(line string) {
	r.mu.Lock()
	defer r.mu.Unlock()
	r.lines = append(r.lines, strings.TrimRight(line, "\n"))
}

func (r *recorder) take() []string {
	r.mu.Lock()
	defer r.mu.Unlock()
	lines := r.lines
	r.lines = nil
	return lines
}

var driverLog = &recorder{}

func TestMain(m *testing.M) {
	flag.Parse()
	if *sqlsimPath == "" {
		fmt.Fprintln(os.Stderr, "goclient: -sqlsim PATH is required")
		os.Exit(2)
	}
	mssql.SetLogger(driverLog)
	os.Exit(m.Run())
}

// sim is one sqlsim process on a free loopback port, with the scenario of testdata/.
type sim struct {
	port int
	cmd  *exec.Cmd
}

func startSim(t *testing.T) *sim {
	t.Helper()
	scenario, err := filepath.Abs(filepath.Join("testdata", "scenario.json"))
	if err != nil {
		t.Fatal(err)
	}
	cmd := exec.Command(*sqlsimPath, "--scenario", scenario, "--port", "0",
		"--log", filepath.Join(t.TempDir(), "log.jsonl"))
	cmd.Stderr = os.Stderr
	out, err := cmd.StdoutPipe()
	if err != nil {
		t.Fatal(err)
	}
	if err := cmd.Start(); err != nil {
		t.Fatalf("cannot start sqlsim: %v", err)
	}
	s := &sim{cmd: cmd}
	t.Cleanup(s.stop)
	line, err := bufio.NewReader(out).ReadString('\n')
	if err != nil {
		t.Fatalf("sqlsim did not come up: %v", err)
	}
	if _, err := fmt.Sscanf(strings.TrimSpace(line), "listening on 127.0.0.1:%d", &s.port); err != nil || s.port == 0 {
		t.Fatalf("sqlsim said %q", line)
	}
	return s
}

func (s *sim) stop() {
	_ = s.cmd.Process.Signal(syscall.SIGTERM)
	_ = s.cmd.Wait()
}

func (s *sim) dsn(user, password string, logFlags int) string {
	// encrypt=disable: the simulator offers no TLS. The connection time-out bounds every read, so a server that
	// stops answering fails the test instead of hanging it.
	return fmt.Sprintf("server=127.0.0.1;port=%d;user id=%s;password=%s;database=Books;encrypt=disable;"+
		"app name=goclient;log=%d;connection timeout=20;dial timeout=5", s.port, user, password, logFlags)
}

func (s *sim) open(t *testing.T, logFlags int) *sql.DB {
	t.Helper()
	db, err := sql.Open("sqlserver", s.dsn("sa", "Passw0rd!", logFlags))
	if err != nil {
		t.Fatal(err)
	}
	t.Cleanup(func() { db.Close() })
	return db
}

// conn pins one TDS connection: database/sql would otherwise hand each statement any connection of its pool.
func conn(t *testing.T, db *sql.DB) *sql.Conn {
	t.Helper()
	c, err := db.Conn(context.Background())
	if err != nil {
		t.Fatalf("login failed: %v", err)
	}
	t.Cleanup(func() { c.Close() })
	return c
}

func queryString(t *testing.T, c *sql.Conn, query string) string {
	t.Helper()
	var v string
	if err := c.QueryRowContext(context.Background(), query).Scan(&v); err != nil {
		t.Fatalf("%s: %v", query, err)
	}
	return v
}

// Login: the driver's Ping sends "select 1;" on a new connection after LOGINACK. A refused login reaches the
// program only as the text "Login error: mssql: Login failed for user '…'." (the driver formats the ERROR token
// into a plain error); its number is seen in the driver's debug log, "got ERROR 18456 …".
func TestLogin(t *testing.T) {
	s := startSim(t)
	cases := []struct {
		name, user, password string
		refused              bool
	}{
		{"good password", "sa", "Passw0rd!", false},
		{"wrong password", "sa", "passw0rd!", true},
		{"unknown login", "nobody", "Passw0rd!", true},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			db, err := sql.Open("sqlserver", s.dsn(c.user, c.password, logDebug))
			if err != nil {
				t.Fatal(err)
			}
			defer db.Close()
			driverLog.take()
			err = db.Ping()
			log := strings.Join(driverLog.take(), "\n")
			if !c.refused {
				if err != nil {
					t.Fatalf("login refused: %v", err)
				}
				// The database asked for in LOGIN7 is the session's, as its ENVCHANGE said.
				var name string
				if err := db.QueryRow("SELECT DB_NAME()").Scan(&name); err != nil || name != "Books" {
					t.Fatalf("DB_NAME() = %q, %v", name, err)
				}
				return
			}
			want := fmt.Sprintf("Login failed for user '%s'.", c.user)
			if err == nil || err.Error() != "Login error: mssql: "+want {
				t.Fatalf("login error = %v, want %q", err, want)
			}
			if !strings.Contains(log, "got ERROR 18456 "+want) {
				t.Fatalf("the driver's log names no error 18456:\n%s", log)
			}
		})
	}
}

// Typed columns: the driver builds its column types from COLMETADATA (rows.ColumnTypes: the type name, the
// decimal's precision and scale, the string's length) and decodes each ROW by them: int as int64, nvarchar from
// UTF-16, varchar by the column's collation (Chinese_PRC: code page 936; wrong collation bytes come out garbled),
// decimal as its text, datetime as a time.Time in 1/300 s ticks, bit as bool, NULL as nil.
func TestTypedColumns(t *testing.T) {
	s := startSim(t)
	c := conn(t, s.open(t, 0))
	rows, err := c.QueryContext(context.Background(), "SELECT n, wide, narrow, amount, at, flag FROM Typed")
	if err != nil {
		t.Fatal(err)
	}
	defer rows.Close()
	types, err := rows.ColumnTypes()
	if err != nil {
		t.Fatal(err)
	}
	want := []struct {
		name, dbType     string
		length           int64 // 0: not a string type
		precision, scale int64 // 0: not a decimal
		first            interface{}
	}{
		{"n", "INT", 0, 0, 0, int64(7)},
		{"wide", "NVARCHAR", 20, 0, 0, "宽字符"},
		{"narrow", "VARCHAR", 40, 0, 0, "库存现金"},
		{"amount", "DECIMAL", 0, 18, 2, "-1234.50"},
		{"at", "DATETIME", 0, 0, 0, time.Date(2016, 11, 17, 8, 30, 0, 123000000, time.UTC)},
		{"flag", "BIT", 0, 0, 0, true},
	}
	if len(types) != len(want) {
		t.Fatalf("%d columns, want %d", len(types), len(want))
	}
	for i, w := range want {
		ct := types[i]
		if ct.Name() != w.name || ct.DatabaseTypeName() != w.dbType {
			t.Errorf("column %d: %s %s, want %s %s", i, ct.Name(), ct.DatabaseTypeName(), w.name, w.dbType)
		}
		if length, ok := ct.Length(); (w.length != 0) != ok || length != w.length {
			t.Errorf("%s: length %d (%v), want %d", w.name, length, ok, w.length)
		}
		if p, sc, ok := ct.DecimalSize(); (w.precision != 0) != ok || p != w.precision || sc != w.scale {
			t.Errorf("%s: decimal(%d,%d) (%v), want decimal(%d,%d)", w.name, p, sc, ok, w.precision, w.scale)
		}
	}
	var got [][]interface{}
	for rows.Next() {
		values := make([]interface{}, len(want))
		pointers := make([]interface{}, len(want))
		for i := range values {
			pointers[i] = &values[i]
		}
		if err := rows.Scan(pointers...); err != nil {
			t.Fatal(err)
		}
		got = append(got, values)
	}
	if err := rows.Err(); err != nil {
		t.Fatal(err)
	}
	if len(got) != 2 {
		t.Fatalf("%d rows, want 2", len(got))
	}
	for i, w := range want {
		v := got[0][i]
		if b, ok := v.([]byte); ok { // decimals come as their text
			v = string(b)
		}
		if tm, ok := v.(time.Time); ok && tm.Equal(w.first.(time.Time)) {
			v = w.first
		}
		if v != w.first {
			t.Errorf("%s = %#v, want %#v", w.name, got[0][i], w.first)
		}
		if i > 0 && got[1][i] != nil {
			t.Errorf("%s in the second row = %#v, want NULL (nil)", w.name, got[1][i])
		}
	}
}

// Errors: the driver keeps every ERROR token of a reply and returns the last one as an mssql.Error when it reads
// the DONE with the error bit; Number, Class (severity), State and LineNo are the token's fields. Since only the
// last error comes back, a statement after the failing one that raises its own error shows whether the batch went
// on; a PRINT before it shows in the driver's log whether anything of the batch ran.
func TestErrors(t *testing.T) {
	s := startSim(t)
	c := conn(t, s.open(t, logMessages))
	cases := []struct {
		name, sql    string
		number       int32
		class, state uint8
		line         int32
		message      string
		printed      []string // what ran before the error
	}{
		{"raiserror on the fourth line", "PRINT N'before'\nSELECT 1 AS a\n\nRAISERROR(N'账目不平 %d', 16, 3, 42)",
			50000, 16, 3, 4, "账目不平 42", []string{"before"}},
		// An unknown column of a known table is a compile error: nothing of the batch runs.
		{"unknown column on the second line", "PRINT N'before'\r\nSELECT x FROM Ledger\r\nRAISERROR(N'after', 16, 1)",
			207, 16, 1, 2, "Invalid column name 'x'.", nil},
		// An unknown table is found when its statement runs (deferred name resolution): it stops the batch.
		{"unknown table on the second line", "PRINT N'before'\r\nSELECT * FROM NoSuchTable\r\nRAISERROR(N'after', 16, 1)",
			208, 16, 1, 2, "Invalid object name 'NoSuchTable'.", []string{"before"}},
	}
	for _, tc := range cases {
		t.Run(tc.name, func(t *testing.T) {
			driverLog.take()
			_, err := c.ExecContext(context.Background(), tc.sql)
			var e mssql.Error
			if !errors.As(err, &e) {
				t.Fatalf("error %#v is not the server's", err)
			}
			if e.Number != tc.number || e.Class != tc.class || e.State != tc.state || e.LineNo != tc.line ||
				e.Message != tc.message {
				t.Fatalf("got %d level %d state %d line %d %q, want %d level %d state %d line %d %q", e.Number,
					e.Class, e.State, e.LineNo, e.Message, tc.number, tc.class, tc.state, tc.line, tc.message)
			}
			if got := driverLog.take(); strings.Join(got, "|") != strings.Join(tc.printed, "|") {
				t.Fatalf("printed %q before the error, want %q", got, tc.printed)
			}
			// The reply ended where the driver expected it: the connection answers the next query in step.
			if got := queryString(t, c, "SELECT N'next'"); got != "next" {
				t.Fatalf("next query answered %q", got)
			}
		})
	}
}

// PRINT: the driver returns no messages to the program; with log flag 2 it writes each INFO token's text to its
// logger, and the statement succeeds. RAISERROR up to severity 10 is an INFO token too.
func TestPrintReachesTheLogger(t *testing.T) {
	s := startSim(t)
	c := conn(t, s.open(t, logMessages|logErrors))
	cases := []struct{ name, sql, message string }{
		{"print", "PRINT N'对账完成'", "对账完成"},
		{"raiserror severity 10", "RAISERROR(N'note %s', 10, 1, N'甲')", "note 甲"},
		{"print between results", "SELECT 1 AS a\nPRINT N'middle'\nSELECT 2 AS b", "middle"},
	}
	for _, tc := range cases {
		t.Run(tc.name, func(t *testing.T) {
			driverLog.take()
			if _, err := c.ExecContext(context.Background(), tc.sql); err != nil {
				t.Fatalf("the batch failed: %v", err)
			}
			log := driverLog.take()
			if len(log) != 1 || log[0] != tc.message {
				t.Fatalf("the driver logged %q, want only %q", log, tc.message)
			}
		})
	}
}

// Row counts: Result.RowsAffected is the sum of the counts of the DONE tokens that have DONE_COUNT set; SQL
// Server leaves that bit out while the session's NOCOUNT is ON, so the driver sees 0. The batches run one after
// another on one connection, as the option lasts for the session.
func TestRowCounts(t *testing.T) {
	s := startSim(t)
	c := conn(t, s.open(t, 0))
	steps := []struct {
		sql  string
		rows int64
	}{
		{"UPDATE Ledger SET Note = Note WHERE Id IN (1, 2)", 2},
		{"UPDATE Ledger SET Note = Note WHERE Id = 1\nUPDATE Ledger SET Note = Note", 4},
		{"SET NOCOUNT ON", 0},
		{"UPDATE Ledger SET Note = Note WHERE Id IN (1, 2)", 0},
		{"SET NOCOUNT OFF\nUPDATE Ledger SET Note = Note WHERE Id IN (1, 2)", 2},
	}
	for _, step := range steps {
		res, err := c.ExecContext(context.Background(), step.sql)
		if err != nil {
			t.Fatalf("%s: %v", step.sql, err)
		}
		if n, err := res.RowsAffected(); err != nil || n != step.rows {
			t.Errorf("%q: %d rows affected (%v), want %d", step.sql, n, err, step.rows)
		}
	}
}

// Cancel: when the context's deadline passes, the driver sends an ATTENTION packet, skips whatever arrives until a
// DONE with the attention bit and returns the context's error; any other answer (a broken stream, a closed socket)
// comes back as a different error, and the connection is lost. Each batch can only be ended by the attention: one
// the scenario's fault rule holds forever, or an UPDATE of a row another session's open transaction changed (it
// waits on that lock). The same pinned connection (same @@SPID) then answers in step, twice over, and the
// cancelled UPDATE never ran.
func TestCancelThenReuseTheConnection(t *testing.T) {
	cases := []struct {
		name   string
		locker string // run first on another connection, left open
		sql    string
		row    string
		before string // what the row holds while the batch is cancelled
	}{
		{"held by a fault rule", "", "UPDATE Ledger SET Note = N'held' WHERE Id = 1", "1", "opening"},
		{"waiting on another session's row lock", "BEGIN TRAN UPDATE Ledger SET Note = N'locked' WHERE Id = 3",
			"UPDATE Ledger SET Note = N'waiter' WHERE Id = 3", "3", "locked"},
	}
	for _, tc := range cases {
		t.Run(tc.name, func(t *testing.T) {
			s := startSim(t)
			db := s.open(t, 0)
			if tc.locker != "" {
				if _, err := conn(t, db).ExecContext(context.Background(), tc.locker); err != nil {
					t.Fatal(err)
				}
			}
			c := conn(t, db)
			spid := queryString(t, c, "SELECT CAST(@@SPID AS nvarchar(10))")
			for round := 1; round <= 2; round++ {
				ctx, cancel := context.WithTimeout(context.Background(), 300*time.Millisecond)
				_, err := c.ExecContext(ctx, tc.sql)
				cancel()
				if err != context.DeadlineExceeded {
					t.Fatalf("round %d: the cancelled batch gave %v, want the deadline's error after the server's "+
						"acknowledgement", round, err)
				}
				if got := queryString(t, c, "SELECT CAST(@@SPID AS nvarchar(10))"); got != spid {
					t.Fatalf("round %d: @@SPID %s after the cancel, %s before: not the same connection", round, got,
						spid)
				}
				if got := queryString(t, c, "SELECT Note FROM Ledger WHERE Id = "+tc.row); got != tc.before {
					t.Fatalf("round %d: Note = %q after the cancel, want %q", round, got, tc.before)
				}
			}
		})
	}
}

// Two sessions: each connection pinned. Through the transaction manager the driver's BeginTx sends a TM BEGIN
// request, takes the descriptor of the ENVCHANGE that answers it and sends it in every later batch header, and
// Rollback/Commit send TM ROLLBACK/COMMIT; in SQL text the same is plain batches. Either way the driver learns that
// a transaction began or ended only from the ENVCHANGE tokens (8, 9, 10), which it logs with log flag 32 as
// "BEGIN TRANSACTION id" and so on. A third connection then reads what stayed: A's change gone, B's committed
// change (another row of the same table) in place.
func TestOneSessionsRollbackLeavesAnothersCommit(t *testing.T) {
	type session struct {
		begin    func() error
		exec     func(query string) error
		rollback func() error
		commit   func() error
	}
	viaManager := func(c *sql.Conn) *session {
		var tx *sql.Tx
		return &session{
			begin: func() (err error) {
				tx, err = c.BeginTx(context.Background(), nil)
				return
			},
			exec: func(q string) error {
				// B's write must not wait on A's row: a lock wait would fail here instead of hanging.
				ctx, cancel := context.WithTimeout(context.Background(), 10*time.Second)
				defer cancel()
				_, err := tx.ExecContext(ctx, q)
				return err
			},
			rollback: func() error { return tx.Rollback() },
			commit:   func() error { return tx.Commit() },
		}
	}
	viaText := func(c *sql.Conn) *session {
		run := func(q string) error {
			ctx, cancel := context.WithTimeout(context.Background(), 10*time.Second)
			defer cancel()
			_, err := c.ExecContext(ctx, q)
			return err
		}
		return &session{
			begin:    func() error { return run("BEGIN TRAN") },
			exec:     run,
			rollback: func() error { return run("ROLLBACK TRAN") },
			commit:   func() error { return run("COMMIT TRAN") },
		}
	}
	cases := []struct {
		name string
		way  func(*sql.Conn) *session
	}{
		{"transaction manager requests", viaManager},
		{"BEGIN, ROLLBACK and COMMIT in SQL text", viaText},
	}
	for _, tc := range cases {
		t.Run(tc.name, func(t *testing.T) {
			s := startSim(t)
			db := s.open(t, logTransaction)
			a, b, reader := conn(t, db), conn(t, db), conn(t, db)
			sa, sb := tc.way(a), tc.way(b)
			// Each step and the ENVCHANGE it must bring, as the driver logged it ("" for none).
			must := func(what string, err error, envChange string) {
				t.Helper()
				if err != nil {
					t.Fatalf("%s: %v", what, err)
				}
				log := driverLog.take()
				ok := len(log) == 0
				if envChange != "" {
					ok = len(log) == 1 && strings.HasPrefix(log[0], envChange+" ")
				}
				if !ok {
					t.Fatalf("%s: the driver logged %q, want %q", what, log, envChange)
				}
			}
			driverLog.take()
			must("A begins", sa.begin(), "BEGIN TRANSACTION")
			must("A updates row 1", sa.exec("UPDATE Ledger SET Note = N'A' WHERE Id = 1"), "")
			must("B begins", sb.begin(), "BEGIN TRANSACTION")
			must("B updates row 2", sb.exec("UPDATE Ledger SET Note = N'B' WHERE Id = 2"), "")
			must("B commits", sb.commit(), "COMMIT TRANSACTION")
			if got := queryString(t, a, "SELECT Note FROM Ledger WHERE Id = 1"); got != "A" {
				t.Fatalf("A does not see its own change: %q", got)
			}
			must("A rolls back", sa.rollback(), "ROLLBACK TRANSACTION")
			for _, r := range []struct{ id, note string }{{"1", "opening"}, {"2", "B"}, {"3", "opening"}} {
				if got := queryString(t, reader, "SELECT Note FROM Ledger WHERE Id = "+r.id); got != r.note {
					t.Errorf("row %s after A's rollback: %q, want %q", r.id, got, r.note)
				}
			}
			if got := queryString(t, a, "SELECT CAST(@@TRANCOUNT AS nvarchar(10))"); got != "0" {
				t.Errorf("A's @@TRANCOUNT after its rollback: %s", got)
			}
		})
	}
}

// Parameters: with arguments the driver sends an RPC request, sp_executesql with the text, the declarations
// ("@p1 bigint,@p2 nvarchar(7)") and the values. Rows come back as for a batch; RowsAffected sums the counted
// DONEINPROC and DONEPROC tokens; an error inside comes back as an mssql.Error, as from a batch.
func TestParameterisedStatements(t *testing.T) {
	s := startSim(t)
	c := conn(t, s.open(t, 0))
	bg := context.Background()
	var note string
	if err := c.QueryRowContext(bg, "SELECT Note FROM Ledger WHERE Id = @p1 AND Note = @p2", 2, "opening").
		Scan(&note); err != nil || note != "opening" {
		t.Fatalf("SELECT with parameters: %q, %v", note, err)
	}
	res, err := c.ExecContext(bg, "UPDATE Ledger SET Note = @p1 WHERE Id = @p2", "参数", 3)
	if err != nil {
		t.Fatalf("UPDATE with parameters: %v", err)
	}
	if n, err := res.RowsAffected(); n != 1 || err != nil {
		t.Fatalf("UPDATE with parameters: %d rows affected (%v), want 1", n, err)
	}
	if got := queryString(t, c, "SELECT Note FROM Ledger WHERE Id = 3"); got != "参数" {
		t.Fatalf("the UPDATE stored %q", got)
	}
	_, err = c.ExecContext(bg, "SELECT x FROM Ledger WHERE Id = @p1", 1)
	var e mssql.Error
	if !errors.As(err, &e) || e.Number != 207 || e.Message != "Invalid column name 'x'." {
		t.Fatalf("an unknown column through sp_executesql gave %#v, want error 207", err)
	}
	if got := queryString(t, c, "SELECT N'next'"); got != "next" {
		t.Fatalf("next query answered %q", got)
	}
}

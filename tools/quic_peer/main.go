// quic-peer is a scripted QUIC feed server for the client's tests and
// benchmarks. It listens on loopback, makes its own test CA and leaf
// certificate, authenticates each connection with the feed's JSON line and
// then plays a message plan, one message per unidirectional stream. It prints
// the chosen UDP port on its first stdout line and then one line per event it
// saw, so tests can assert on them.
package main

import (
	"bufio"
	"context"
	"crypto/ecdsa"
	"crypto/elliptic"
	"crypto/rand"
	"crypto/tls"
	"crypto/x509"
	"crypto/x509/pkix"
	"encoding/binary"
	"encoding/hex"
	"encoding/json"
	"encoding/pem"
	"errors"
	"flag"
	"fmt"
	"io"
	"math/big"
	"net"
	"os"
	"strconv"
	"strings"
	"sync"
	"time"

	quic "github.com/lucas-clemente/quic-go"
)

type options struct {
	listen         string
	caOut          string
	alpn           string
	certNames      string
	untrusted      bool
	apiKey         string
	checkKey       bool
	reply          string
	replyPad       int
	replyEnd       string
	planPath       string
	afterPlan      string
	linger         time.Duration
	exitOnStdinEOF bool
}

var outputLock sync.Mutex

// report writes one event line to stdout.
func report(format string, args ...interface{}) {
	outputLock.Lock()
	defer outputLock.Unlock()
	fmt.Printf(format+"\n", args...)
}

func main() {
	var o options
	flag.StringVar(&o.listen, "listen", "127.0.0.1:0", "UDP address to listen on (loopback only)")
	flag.StringVar(&o.caOut, "ca-out", "", "file to write the test CA certificate to (PEM)")
	flag.StringVar(&o.alpn, "alpn", "tickstone-scanner", "ALPN protocol to serve")
	flag.StringVar(&o.certNames, "cert-names", "127.0.0.1,::1,localhost", "comma-separated names in the leaf certificate")
	flag.BoolVar(&o.untrusted, "untrusted", false, "sign the leaf with a CA other than the one written to -ca-out")
	flag.StringVar(&o.apiKey, "api-key", "", "API key to require (with -check-key)")
	flag.BoolVar(&o.checkKey, "check-key", false, "reply with an error unless the api_key matches -api-key")
	flag.StringVar(&o.reply, "reply", `{"status":"ok"}`, "authentication reply line, without its line feed")
	flag.IntVar(&o.replyPad, "reply-pad", 0, "pad the reply with spaces to this many bytes")
	flag.StringVar(&o.replyEnd, "reply-end", "newline", "how the reply ends: newline, close (no line feed), reset, or never (no reply at all: the stream stays open and silent)")
	flag.StringVar(&o.planPath, "plan", "", "message plan file, one command per line")
	flag.StringVar(&o.afterPlan, "after-plan", "close", "after the plan: close the connection, or hold it open")
	flag.DurationVar(&o.linger, "linger", 300*time.Millisecond, "pause between the plan's end and the close")
	flag.BoolVar(&o.exitOnStdinEOF, "exit-on-stdin-eof", false, "exit when standard input ends (the starting process went)")
	flag.Parse()

	if o.exitOnStdinEOF {
		// A test that starts the peer holds the other end of its standard
		// input; when the test ends, however abruptly, so does the peer,
		// instead of holding the test runner's output pipe open.
		go func() {
			io.Copy(io.Discard, os.Stdin)
			os.Exit(0)
		}()
	}

	if err := run(o); err != nil {
		fmt.Fprintln(os.Stderr, "quic-peer:", err)
		os.Exit(1)
	}
}

func run(o options) error {
	host, _, err := net.SplitHostPort(o.listen)
	if err != nil {
		return err
	}
	if ip := net.ParseIP(host); ip == nil || !ip.IsLoopback() {
		return fmt.Errorf("refusing to listen on non-loopback address %q", o.listen)
	}
	plan, err := loadPlan(o.planPath)
	if err != nil {
		return err
	}
	tlsConf, err := makeTLS(o)
	if err != nil {
		return err
	}
	listener, err := quic.ListenAddr(o.listen, tlsConf, &quic.Config{MaxIdleTimeout: 30 * time.Second})
	if err != nil {
		return err
	}
	defer listener.Close()
	fmt.Println(listener.Addr().(*net.UDPAddr).Port)

	for {
		conn, err := listener.Accept(context.Background())
		if err != nil {
			return err
		}
		report("accept %d", time.Now().UnixMilli())
		go serve(o, plan, conn)
	}
}

func serve(o options, plan []command, conn quic.Connection) {
	// The client never opens a unidirectional stream, so this returns only
	// when the connection ends, with the reason it ended.
	go func() {
		_, err := conn.AcceptUniStream(context.Background())
		var appErr *quic.ApplicationError
		if errors.As(err, &appErr) {
			who := "server"
			if appErr.Remote {
				who = "client"
			}
			report("closed-by %s code=%d reason=%s", who, appErr.ErrorCode, strconv.Quote(appErr.ErrorMessage))
		} else {
			report("closed %s", strconv.Quote(fmt.Sprint(err)))
		}
	}()

	if !authenticate(o, conn) {
		return
	}
	for _, c := range plan {
		if err := c(conn); err != nil {
			report("plan-error %s", strconv.Quote(err.Error()))
			return
		}
	}
	report("plan-done")
	if o.afterPlan == "close" {
		time.Sleep(o.linger)
		conn.CloseWithError(0, "plan-done")
	}
}

func authenticate(o options, conn quic.Connection) bool {
	stream, err := conn.AcceptStream(context.Background())
	if err != nil {
		report("auth-error %s", strconv.Quote(err.Error()))
		return false
	}
	line, err := bufio.NewReader(stream).ReadString('\n')
	if err != nil {
		report("auth-error %s", strconv.Quote(err.Error()))
		return false
	}
	report("auth %s", strconv.Quote(line))

	reply := o.reply
	if o.checkKey {
		var request struct {
			Action string `json:"action"`
			APIKey string `json:"api_key"`
		}
		if json.Unmarshal([]byte(line), &request) != nil || request.APIKey != o.apiKey {
			reply = `{"status":"error","message":"invalid api key"}`
		}
	}
	if len(reply) < o.replyPad {
		reply += strings.Repeat(" ", o.replyPad-len(reply))
	}
	switch o.replyEnd {
	case "newline":
		_, err = stream.Write([]byte(reply + "\n"))
	case "close":
		_, err = stream.Write([]byte(reply))
		if err == nil {
			err = stream.Close()
		}
	case "reset":
		_, err = stream.Write([]byte(reply))
		time.Sleep(50 * time.Millisecond)
		stream.CancelWrite(7)
	case "never":
		report("auth-unanswered")
		<-conn.Context().Done()
		return false
	}
	if err != nil {
		report("auth-error %s", strconv.Quote(err.Error()))
		return false
	}
	return true
}

// A command sends something on the connection.
type command func(quic.Connection) error

func frame(body []byte) []byte {
	out := make([]byte, 4+len(body))
	binary.BigEndian.PutUint32(out, uint32(len(body)))
	copy(out[4:], body)
	return out
}

func prefix(n uint32) []byte {
	out := make([]byte, 4)
	binary.BigEndian.PutUint32(out, n)
	return out
}

// sendStream opens one unidirectional stream, writes the bytes and finishes it.
// The client may stop reading once it has its message (STOP_SENDING), which
// cancels the rest of the stream: that is no failure of the plan.
func sendStream(conn quic.Connection, data []byte) error {
	stream, err := conn.OpenUniStreamSync(context.Background())
	if err != nil {
		return err
	}
	if _, err := stream.Write(data); err != nil {
		return ignoreStopSending(err)
	}
	return ignoreStopSending(stream.Close())
}

func ignoreStopSending(err error) error {
	var streamErr *quic.StreamError
	if err == nil || errors.As(err, &streamErr) || strings.Contains(err.Error(), "canceled stream") {
		return nil
	}
	return err
}

// framedUpdate is a valid feed update with rows S0..S(rows-1) at price last,
// behind its 4-byte length. Built by appending, without fmt: a flood builds
// one per stream while it is being measured.
func framedUpdate(prefixName string, rows int, last int) []byte {
	price := strconv.Itoa(last)
	b := make([]byte, 4, 4+32+rows*(96+len(prefixName)+2*len(price)))
	b = append(b, `{"type":"update","symbols":[`...)
	for i := 0; i < rows; i++ {
		if i > 0 {
			b = append(b, ',')
		}
		b = append(b, `{"sym":"`...)
		b = append(b, prefixName...)
		b = strconv.AppendInt(b, int64(i), 10)
		b = append(b, `","last":`...)
		b = append(b, price...)
		b = append(b, `.5,"vol":1000,"hod":`...)
		b = append(b, price...)
		b = append(b, `.75,"hodc":1,"dvol":12345.5,"tc":10,"vpm":100}`...)
	}
	b = append(b, `]}`...)
	binary.BigEndian.PutUint32(b, uint32(len(b)-4))
	return b
}

func atoi(s string) (int, error) { return strconv.Atoi(strings.TrimSpace(s)) }

func parseCommand(line string) (command, error) {
	name, rest, _ := strings.Cut(line, " ")
	switch name {
	case "msg": // msg TEXT: one framed message on its own stream
		return func(c quic.Connection) error { return sendStream(c, frame([]byte(rest))) }, nil
	case "padded": // padded N TEXT: TEXT padded with spaces to N bytes
		nText, text, _ := strings.Cut(rest, " ")
		n, err := atoi(nText)
		if err != nil || n < len(text) {
			return nil, fmt.Errorf("bad padded: %q", line)
		}
		body := []byte(text + strings.Repeat(" ", n-len(text)))
		return func(c quic.Connection) error { return sendStream(c, frame(body)) }, nil
	case "oversize": // oversize N: a prefix of N, a little body, then the end
		n, err := atoi(rest)
		if err != nil {
			return nil, err
		}
		data := append(prefix(uint32(n)), []byte(strings.Repeat("x", 1000))...)
		return func(c quic.Connection) error { return sendStream(c, data) }, nil
	case "short": // short N TEXT: a prefix of N but only TEXT follows
		nText, text, _ := strings.Cut(rest, " ")
		n, err := atoi(nText)
		if err != nil {
			return nil, err
		}
		data := append(prefix(uint32(n)), []byte(text)...)
		return func(c quic.Connection) error { return sendStream(c, data) }, nil
	case "raw": // raw HEX: these bytes alone, then the end
		data, err := hex.DecodeString(strings.TrimSpace(rest))
		if err != nil {
			return nil, err
		}
		return func(c quic.Connection) error { return sendStream(c, data) }, nil
	case "reset": // reset N TEXT: a prefix of N, TEXT, then a reset
		nText, text, _ := strings.Cut(rest, " ")
		n, err := atoi(nText)
		if err != nil {
			return nil, err
		}
		data := append(prefix(uint32(n)), []byte(text)...)
		return func(c quic.Connection) error {
			stream, err := c.OpenUniStreamSync(context.Background())
			if err != nil {
				return err
			}
			if _, err := stream.Write(data); err != nil {
				return err
			}
			time.Sleep(20 * time.Millisecond)
			stream.CancelWrite(5)
			return nil
		}, nil
	case "lingering": // lingering MS TEXT: one framed message whose stream ends only MS later
		msText, text, _ := strings.Cut(rest, " ")
		ms, err := atoi(msText)
		if err != nil {
			return nil, err
		}
		data := frame([]byte(text))
		return func(c quic.Connection) error {
			stream, err := c.OpenUniStreamSync(context.Background())
			if err != nil {
				return err
			}
			if _, err := stream.Write(data); err != nil {
				return ignoreStopSending(err)
			}
			// The end comes in the background; the plan goes on at once.
			go func() {
				time.Sleep(time.Duration(ms) * time.Millisecond)
				stream.Close()
			}()
			return nil
		}, nil
	case "two": // two TEXT1 || TEXT2: two framed messages on one stream
		first, second, ok := strings.Cut(rest, " || ")
		if !ok {
			return nil, fmt.Errorf("bad two: %q", line)
		}
		data := append(frame([]byte(first)), frame([]byte(second))...)
		return func(c quic.Connection) error { return sendStream(c, data) }, nil
	case "badutf8": // badutf8 TEXT: TEXT with an invalid UTF-8 byte inside its first string
		text := strings.Replace(rest, `"`, "\"\xff", 4)
		return func(c quic.Connection) error { return sendStream(c, frame([]byte(text))) }, nil
	case "flood": // flood COUNT ROWS [PREFIX]: COUNT updates of ROWS rows, as fast as possible
		fields := strings.Fields(rest)
		if len(fields) < 2 {
			return nil, fmt.Errorf("bad flood: %q", line)
		}
		count, err1 := atoi(fields[0])
		rows, err2 := atoi(fields[1])
		if err1 != nil || err2 != nil {
			return nil, fmt.Errorf("bad flood: %q", line)
		}
		name := "S"
		if len(fields) > 2 {
			name = fields[2]
		}
		return func(c quic.Connection) error {
			// Streams are opened one after the other, so their numbers follow
			// the message order, while several writers fill them at once:
			// quic-go's Write waits for its data to be packed, and one
			// stream at a time would measure that wait rather than the client.
			const writers = 16
			slots := make(chan struct{}, writers)
			failures := make(chan error, writers)
			var wg sync.WaitGroup
			for i := 1; i <= count; i++ {
				stream, err := c.OpenUniStreamSync(context.Background())
				if err != nil {
					return err
				}
				slots <- struct{}{}
				wg.Add(1)
				go func(stream quic.SendStream, data []byte) {
					defer func() { <-slots; wg.Done() }()
					_, err := stream.Write(data)
					if err == nil {
						err = stream.Close()
					}
					if err = ignoreStopSending(err); err != nil {
						select {
						case failures <- err:
						default:
						}
					}
				}(stream, framedUpdate(name, rows, i))
			}
			wg.Wait()
			select {
			case err := <-failures:
				return err
			default:
				return nil
			}
		}, nil
	case "hostile": // hostile COUNT SIZE: COUNT streams, each one SIZE-byte message "#i" padded with spaces, all written at once, the last-numbered stream first
		fields := strings.Fields(rest)
		if len(fields) != 2 {
			return nil, fmt.Errorf("bad hostile: %q", line)
		}
		count, err1 := atoi(fields[0])
		size, err2 := atoi(fields[1])
		if err1 != nil || err2 != nil || count < 1 || size < 16 {
			return nil, fmt.Errorf("bad hostile: %q", line)
		}
		return func(c quic.Connection) error {
			// Opening a stream sends nothing yet; each stream's first data
			// goes out once its writer starts, so the server's later streams
			// reach the client long before the earlier ones.
			streams := make([]quic.SendStream, count)
			for i := range streams {
				stream, err := c.OpenUniStreamSync(context.Background())
				if err != nil {
					return err
				}
				streams[i] = stream
			}
			failures := make(chan error, count)
			var wg sync.WaitGroup
			for i := count - 1; i >= 0; i-- {
				body := []byte("#" + strconv.Itoa(i) + " ")
				body = append(body, []byte(strings.Repeat(" ", size-len(body)))...)
				wg.Add(1)
				go func(stream quic.SendStream, data []byte) {
					defer wg.Done()
					_, err := stream.Write(data)
					if err == nil {
						err = stream.Close()
					}
					if err = ignoreStopSending(err); err != nil {
						failures <- err
					}
				}(streams[i], frame(body))
				time.Sleep(2 * time.Millisecond)
			}
			wg.Wait()
			select {
			case err := <-failures:
				return err
			default:
				return nil
			}
		}, nil
	case "sleep": // sleep MS
		ms, err := atoi(rest)
		if err != nil {
			return nil, err
		}
		return func(quic.Connection) error { time.Sleep(time.Duration(ms) * time.Millisecond); return nil }, nil
	case "close": // close CODE REASON: close the connection now
		codeText, reason, _ := strings.Cut(rest, " ")
		code, err := atoi(codeText)
		if err != nil {
			return nil, err
		}
		return func(c quic.Connection) error {
			c.CloseWithError(quic.ApplicationErrorCode(code), reason)
			return errors.New("closed by plan")
		}, nil
	}
	return nil, fmt.Errorf("unknown plan command %q", name)
}

func loadPlan(path string) ([]command, error) {
	if path == "" {
		return nil, nil
	}
	data, err := os.ReadFile(path)
	if err != nil {
		return nil, err
	}
	var plan []command
	for _, line := range strings.Split(string(data), "\n") {
		if strings.TrimSpace(line) == "" || strings.HasPrefix(line, "#") {
			continue
		}
		c, err := parseCommand(line)
		if err != nil {
			return nil, err
		}
		plan = append(plan, c)
	}
	return plan, nil
}

type authority struct {
	cert *x509.Certificate
	key  *ecdsa.PrivateKey
	der  []byte
}

func newAuthority(name string) (*authority, error) {
	key, err := ecdsa.GenerateKey(elliptic.P256(), rand.Reader)
	if err != nil {
		return nil, err
	}
	template := &x509.Certificate{
		SerialNumber:          big.NewInt(time.Now().UnixNano()),
		Subject:               pkix.Name{CommonName: name},
		NotBefore:             time.Now().Add(-time.Hour),
		NotAfter:              time.Now().Add(24 * time.Hour),
		IsCA:                  true,
		BasicConstraintsValid: true,
		KeyUsage:              x509.KeyUsageCertSign | x509.KeyUsageCRLSign,
	}
	der, err := x509.CreateCertificate(rand.Reader, template, template, &key.PublicKey, key)
	if err != nil {
		return nil, err
	}
	cert, err := x509.ParseCertificate(der)
	if err != nil {
		return nil, err
	}
	return &authority{cert, key, der}, nil
}

func makeTLS(o options) (*tls.Config, error) {
	trusted, err := newAuthority("quic-peer test CA")
	if err != nil {
		return nil, err
	}
	signer := trusted
	if o.untrusted {
		if signer, err = newAuthority("quic-peer untrusted CA"); err != nil {
			return nil, err
		}
	}
	if o.caOut != "" {
		block := pem.EncodeToMemory(&pem.Block{Type: "CERTIFICATE", Bytes: trusted.der})
		if err := os.WriteFile(o.caOut, block, 0o600); err != nil {
			return nil, err
		}
	}

	key, err := ecdsa.GenerateKey(elliptic.P256(), rand.Reader)
	if err != nil {
		return nil, err
	}
	leaf := &x509.Certificate{
		SerialNumber: big.NewInt(time.Now().UnixNano() + 1),
		Subject:      pkix.Name{CommonName: "quic-peer"},
		NotBefore:    time.Now().Add(-time.Hour),
		NotAfter:     time.Now().Add(24 * time.Hour),
		KeyUsage:     x509.KeyUsageDigitalSignature,
		ExtKeyUsage:  []x509.ExtKeyUsage{x509.ExtKeyUsageServerAuth},
	}
	for _, name := range strings.Split(o.certNames, ",") {
		if ip := net.ParseIP(name); ip != nil {
			leaf.IPAddresses = append(leaf.IPAddresses, ip)
		} else if name != "" {
			leaf.DNSNames = append(leaf.DNSNames, name)
		}
	}
	der, err := x509.CreateCertificate(rand.Reader, leaf, signer.cert, &key.PublicKey, signer.key)
	if err != nil {
		return nil, err
	}
	return &tls.Config{
		Certificates: []tls.Certificate{{Certificate: [][]byte{der, signer.der}, PrivateKey: key}},
		NextProtos:   []string{o.alpn},
		MinVersion:   tls.VersionTLS13,
	}, nil
}

#!/usr/bin/env python3
"""The page of quendrel-serve in headless Chromium, driven over WebDriver:
two workbooks dropped on it show their names and counts, the style names
behind a disclosure that loads them when opened; the download of one holds
the bytes the API answers for it, "Download all" a zip of both; after a dry
run, "Clean these" cleans the same files. Exits 77 (skipped) when Debian's
chromium or chromium-driver is not installed."""
import base64, io, json, os, re, shutil, socket, subprocess, sys, tempfile, time, urllib.request, zipfile

SERVE = sys.argv[1]
chromium = shutil.which("chromium")
driver = shutil.which("chromedriver")
if not chromium or not driver:
    print("skipped: the page test needs Debian's chromium and chromium-driver (scripts/setup.sh installs them)")
    sys.exit(77)

STYLES = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n<styleSheet xmlns="http://schemas.'
          'openxmlformats.org/spreadsheetml/2006/main"><cellStyles count="{n}"><cellStyle name="Normal" xfId="0"'
          ' builtinId="0"/>{custom}</cellStyles></styleSheet>')


def workbook(custom):
    path = os.path.join(work, "w%d.xlsx" % custom)
    entries = "".join('<cellStyle name="Custom %d" xfId="%d"/>' % (i, i) for i in range(1, custom + 1))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/'
                   'package/2006/content-types"/>')
        z.writestr("xl/workbook.xml", "<workbook/>")
        z.writestr("xl/styles.xml", STYLES.format(n=custom + 1, custom=entries))
    with open(path, "rb") as f:
        return f.read()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def call(method, url, body=None):
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=60) as answer:
        return json.loads(answer.read() or b"null")["value"]


def wait_for(what, check, seconds=30):
    end = time.time() + seconds
    while time.time() < end:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    raise SystemExit("FAIL: timed out waiting for " + what)


work = tempfile.mkdtemp(prefix="quendrel-page-")
downloads = os.path.join(work, "downloads")
os.mkdir(downloads)
os.mkdir(os.path.join(work, "tmp"))
processes = []
try:
    log = open(os.path.join(work, "serve.log"), "w+")
    serve = subprocess.Popen([SERVE, "--listen", "127.0.0.1:0"], stderr=log, env=dict(os.environ, TMPDIR=os.path.join(work, "tmp")))
    processes.append(serve)
    port = wait_for("the service", lambda: (log.seek(0), re.search(r"127\.0\.0\.1:(\d+)/", log.read()))[1])[1]
    site = "http://127.0.0.1:%s/" % port

    driver_port = free_port()
    processes.append(subprocess.Popen([driver, "--port=%d" % driver_port], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    base = "http://127.0.0.1:%d" % driver_port
    wait_for("chromedriver", lambda: socket.socket().connect_ex(("127.0.0.1", driver_port)) == 0)
    session = call("POST", base + "/session", {"capabilities": {"alwaysMatch": {"goog:chromeOptions": {
        "binary": chromium,
        "args": ["--headless=new", "--no-sandbox", "--disable-gpu", "--lang=en-US", "--window-size=390,844"],
        "prefs": {"intl.accept_languages": "en-US", "download.default_directory": downloads,
                  "download.prompt_for_download": False}}}}})["sessionId"]
    s = base + "/session/" + session

    def run(script, *args):
        return call("POST", s + "/execute/sync", {"script": script, "args": list(args)})

    call("POST", s + "/url", {"url": site})
    wait_for("the page's texts", lambda: run("return document.querySelector('[data-text=drop]').textContent"))
    if run("return document.documentElement.lang") != "en":
        raise SystemExit("FAIL: an English browser did not get the English page")

    books = {"Budget 2025.xlsx": workbook(2), "Sổ tay.xlsx": workbook(1)}
    # What a drop of two files from the desktop hands the page.
    run("""const dt = new DataTransfer();
           for (const [name, data] of arguments[0])
             dt.items.add(new File([Uint8Array.from(atob(data), c => c.charCodeAt(0))], name));
           document.getElementById('drop').dispatchEvent(new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));""",
        [[name, base64.b64encode(data).decode()] for name, data in books.items()])
    wait_for("both results", lambda: run("return document.getElementById('results').dataset.done") == "2")
    shown = run("""return Array.from(document.querySelectorAll('#results li')).map(li =>
                     [li.dataset.name, li.querySelector('.count') ? li.querySelector('.count').textContent : li.textContent])""")
    expected = [["Budget 2025.xlsx", "2 custom styles removed"], ["Sổ tay.xlsx", "1 custom style removed"]]
    if shown != expected:
        raise SystemExit("FAIL: the page shows %r, not %r" % (shown, expected))
    if run("return document.documentElement.scrollWidth > window.innerWidth"):
        raise SystemExit("FAIL: the page is wider than a phone's screen")

    # The download, through the link a user would press (by the keyboard).
    link = call("POST", s + "/element", {"using": "css selector", "value": "#results li a.download"})
    element_id = list(link.values())[0]
    call("POST", s + "/element/%s/click" % element_id, {})
    path = os.path.join(downloads, "Budget 2025.xlsx")
    wait_for("the download", lambda: os.path.exists(path) and not any(n.endswith(".crdownload") for n in os.listdir(downloads)))
    with open(path, "rb") as f:
        downloaded = f.read()
    request = urllib.request.Request(site + "api/clean?name=Budget%202025.xlsx", data=books["Budget 2025.xlsx"], method="POST")
    with urllib.request.urlopen(request, timeout=60) as answer:
        direct = answer.read()
    if downloaded != direct:
        raise SystemExit("FAIL: the downloaded workbook is not what the API answers")
    with zipfile.ZipFile(path) as z:
        if b"Custom" in z.read("xl/styles.xml"):
            raise SystemExit("FAIL: the downloaded workbook still has custom styles")

    def click(selector):
        found = call("POST", s + "/element", {"using": "css selector", "value": selector})
        call("POST", s + "/element/%s/click" % list(found.values())[0], {})

    def downloaded(name):
        path = os.path.join(downloads, name)
        wait_for(name, lambda: os.path.exists(path) and not any(n.endswith(".crdownload") for n in os.listdir(downloads)))
        with open(path, "rb") as f:
            return f.read()

    # The names are not on the page until the disclosure is opened.
    first = "#results li:nth-child(1) "
    if run("return document.querySelector(arguments[0] + 'details.names').open", first) is not False:
        raise SystemExit("FAIL: the names' disclosure is open from the start")
    if run("return document.querySelectorAll(arguments[0] + 'details.names li').length", first) != 0:
        raise SystemExit("FAIL: the names are on the page before the disclosure is opened")
    summary = run("return document.querySelector(arguments[0] + 'details.names summary').textContent", first)
    if summary != "Show the 2 names":
        raise SystemExit("FAIL: the disclosure says %r" % summary)
    click(first + "details.names summary")
    wait_for("the names", lambda: run("return document.querySelector(arguments[0] + 'details.names').dataset.loaded", first) == "2")
    names = run("return Array.from(document.querySelectorAll(arguments[0] + 'details.names li')).map(li => li.textContent)", first)
    if names != ["Custom 1", "Custom 2"]:
        raise SystemExit("FAIL: the disclosure lists %r" % names)
    sizes = run("return document.querySelector(arguments[0] + '.sizes').textContent", first)
    if not re.fullmatch(r"Style part: [0-9.,]+ (bytes|kB) → [0-9.,]+ (bytes|kB)", sizes):
        raise SystemExit("FAIL: the sizes read %r" % sizes)

    # Download all: one zip holding each cleaned workbook under its name.
    if run("return document.getElementById('download-all').hidden") or \
            run("return document.getElementById('download-all').textContent") != "Download all 2 (zip)":
        raise SystemExit("FAIL: no \"Download all\" after cleaning two workbooks")
    click("#download-all")
    with zipfile.ZipFile(io.BytesIO(downloaded("quendrel.zip"))) as z:
        if sorted(z.namelist()) != sorted(books):
            raise SystemExit("FAIL: the zip holds %r" % z.namelist())
        if z.read("Budget 2025.xlsx") != direct:
            raise SystemExit("FAIL: the zip's workbook is not what the API answers")
    if not run("return document.getElementById('clean-these').hidden"):
        raise SystemExit("FAIL: \"Clean these\" is offered after a cleaning")

    # A dry run, then "Clean these" on the files the browser still holds.
    run("document.getElementById('dry-run').checked = true")
    run("""const dt = new DataTransfer();
           dt.items.add(new File([Uint8Array.from(atob(arguments[0]), c => c.charCodeAt(0))], 'Three.xlsx'));
           document.getElementById('drop').dispatchEvent(new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));""",
        base64.b64encode(workbook(3)).decode())
    wait_for("the dry run", lambda: run("return document.getElementById('results').dataset.done") == "3")
    third = "#results li:nth-child(3) "
    if run("return document.querySelector(arguments[0] + '.count').textContent", third) != "3 custom styles would be removed":
        raise SystemExit("FAIL: the dry run shows %r" % run("return document.querySelector(arguments[0]).textContent", third))
    if run("return document.querySelector(arguments[0] + 'a.download')", third) is not None:
        raise SystemExit("FAIL: a dry run offers a download")
    if run("return document.getElementById('clean-these').textContent") != "Clean this workbook":
        raise SystemExit("FAIL: no \"Clean these\" after a dry run")
    click("#clean-these")
    wait_for("the cleaning", lambda: run("return document.getElementById('results').dataset.done") == "4")
    fourth = "#results li:nth-child(4) "
    if run("return document.querySelector(arguments[0] + '.count').textContent", fourth) != "3 custom styles removed" or \
            run("return document.querySelector(arguments[0] + 'a.download')", fourth) is None:
        raise SystemExit("FAIL: \"Clean these\" did not clean the workbook: %r"
                         % run("return document.querySelector(arguments[0]).textContent", fourth))
    call("DELETE", s, None)
    print("1 passed, 0 failed")
finally:
    for process in reversed(processes):
        process.terminate()
        process.wait()
    shutil.rmtree(work, ignore_errors=True)

// zvt_eval: renders sweeps with known camera rotations from a photograph, runs the capture host on
// them and scores panoramas against the truth.
//
//   zvt_eval --list
//   zvt_eval render --sweep NAME --out DIR [--photo PATH]
//   zvt_eval score --dir DIR --panorama FILE.png [--name LABEL] [--csv OUT.csv] [--seams OUT.png]
//   zvt_eval run [--out DIR] [--sweeps a,b,...] [--photo PATH] [--host PATH]
//
// Exit code: 0 done; 1 a render, a host run or a score failed; 2 bad command line.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tools/zvt_eval/zvt_eval.h"

// POSIX leaves the declaration of environ to the program; run_child passes it on so that the host
// starts with this process's environment.
extern char** environ;

namespace {

using namespace zvt_eval;

constexpr const char* kDefaultPhoto = "/usr/share/wallpapers/Path/contents/images/2560x1600.jpg";

const char* usage() {
    return "usage: zvt_eval --list | --table-header\n"
           "       zvt_eval render --sweep NAME --out DIR [--photo PATH]\n"
           "       zvt_eval score --dir DIR --panorama FILE.png [--name LABEL] [--csv OUT.csv] [--seams OUT.png]\n"
           "                      [--seams-width W]\n"
           "       zvt_eval run [--out DIR] [--sweeps a,b,...] [--photo PATH] [--host PATH]\n"
           "       zvt_eval truth --dir DIR --out FILE.png\n"
           "render: DIR/frames.y4m (30 frames a second), DIR/gyro.csv ('t, wx, wy, wz', seconds, rad/s,\n"
           "        camera axes), DIR/frames/NNN.png (the key frames, 30-50 % overlap), DIR/truth.txt\n"
           "score:  one Markdown row (geometric error p50/p95 in truth pixels after a fitted similarity,\n"
           "        luma PSNR and SSIM in the crop, coverage, seam step and excess gradient); --csv appends\n"
           "run:    every sweep (or the listed ones): render, the capture host zvt_capture, score;\n"
           "        DIR/table.md, DIR/table.csv, DIR/<sweep>/ours_seams.png (default DIR zvt-eval-output)\n"
           "truth:  the truth (grey) over the first key frame's footprint\n";
}

// One set of options serves every command, all kept as text. An empty string means the option was
// not given, which is why parse refuses empty values; photo alone starts with a default. Numbers
// are checked where they are used, as cmd_score does with seamsWidth.
struct Args {
    std::string command;
    std::string sweep, out, photo = kDefaultPhoto, dir, panorama, name, csv, seams, sweeps, host, seamsWidth;
};

// Takes argv[1] as the command without checking it; main rejects unknown ones after the options
// have parsed. An option is accepted with any command and ignored where it has no use, and when
// one is repeated the last value wins. On false, *error holds the text that main prints above the
// usage.
bool parse(int argc, char** argv, Args* a, std::string* error) {
    if (argc < 2) {
        *error = "no command";
        return false;
    }
    a->command = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string k = argv[i];
        std::string* target = nullptr;
        if (k == "--sweep") target = &a->sweep;
        else if (k == "--out") target = &a->out;
        else if (k == "--photo") target = &a->photo;
        else if (k == "--dir") target = &a->dir;
        else if (k == "--panorama") target = &a->panorama;
        else if (k == "--name") target = &a->name;
        else if (k == "--csv") target = &a->csv;
        else if (k == "--seams") target = &a->seams;
        else if (k == "--sweeps") target = &a->sweeps;
        else if (k == "--host") target = &a->host;
        else if (k == "--seams-width") target = &a->seamsWidth;
        if (!target) {
            *error = "unknown argument '" + k + "'";
            return false;
        }
        // An empty value would look the same as an absent option to the commands, so it is refused
        // here together with a missing one.
        if (i + 1 >= argc || argv[i + 1][0] == '\0') {
            *error = k + " needs a value";
            return false;
        }
        *target = argv[++i];
    }
    return true;
}

// Adds one row to a CSV that may already hold rows of earlier calls. The header goes in only when
// the file is missing or has zero length, so repeated scores into one file share a single header.
bool append_csv(const std::string& path, const Scores& s, std::string* error) {
    struct stat st {};
    const bool fresh = stat(path.c_str(), &st) != 0 || st.st_size == 0;
    FILE* f = fopen(path.c_str(), "a");
    if (!f) {
        *error = path + ": " + strerror(errno);
        return false;
    }
    if (fresh) fputs(csv_header().c_str(), f);
    fputs(csv_row(s).c_str(), f);
    // The text may sit in stdio's buffer until the close, so a full disk can show up here first.
    if (fclose(f) != 0) {
        *error = path + ": write error";
        return false;
    }
    return true;
}

// hardware_concurrency may return 0 when the count is unknown; 2 is used then. The cap of 6 also
// bounds memory, as render_sweep holds two frames per thread: 16 cores give 6 threads and 12
// frames at a time.
int32_t threads() {
    const unsigned n = std::thread::hardware_concurrency();
    return int32_t(n == 0 ? 2 : (n > 6 ? 6 : n));
}

// The directory of the running program, where cmd_run looks for zvt_capture by default. It comes
// from the /proc link and not from argv[0], so the working directory and PATH play no part. A
// program directly under the root gives an empty string, which still joins to "/zvt_capture".
std::string self_dir() {
    char buf[4096];
    // readlink does not terminate the string, so one byte is kept free for the zero written below.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = '\0';
    std::string p(buf);
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

// Runs a program without a shell, its output into `log`; the exit code, or -1.
int run_child(const std::vector<std::string>& args, const std::string& log, double* seconds) {
    // The pointers refer into the strings of args, which outlive the call, and the null entry ends
    // the list. The const_cast is there because posix_spawn takes pointers to non-const char.
    std::vector<char*> argv;
    for (const std::string& s : args) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The order matters: descriptor 1 is opened on the log first and 2 is then made a copy of it.
    // The other way round, stderr would go to this program's own stdout. Sharing one open file
    // also keeps the two streams from overwriting each other.
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = 0;
    const auto t0 = std::chrono::steady_clock::now();
    // posix_spawn takes argv[0] as a path and does not search PATH, so the caller passes the host
    // with its directory. A failed start returns -1 and leaves *seconds as the caller set it.
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait while the child still runs, so EINTR means wait again.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // A child ended by a signal has no exit code and is reported as -1, the same as one that never
    // started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int cmd_render(const Args& a) {
    const SweepSpec* s = find_sweep(a.sweep);
    // A missing --sweep reaches find_sweep as an empty name, which no table entry has, so one test
    // covers both an absent and an unknown sweep.
    if (!s || a.out.empty()) {
        fprintf(stderr, "zvt_eval: render needs --sweep NAME (one of --list) and --out DIR\n");
        return 2;
    }
    std::string error;
    if (!render_sweep(*s, a.photo, a.out, threads(), &error)) {
        fprintf(stderr, "zvt_eval: %s\n", error.c_str());
        return 1;
    }
    printf("%s: %s\n", s->name.c_str(), a.out.c_str());
    return 0;
}

// The row is printed, and appended to the CSV if asked, even when the score failed; only the exit
// code tells the two apart. Without --name the panorama's path serves as the label.
int cmd_score(const Args& a) {
    if (a.dir.empty() || a.panorama.empty()) {
        fprintf(stderr, "zvt_eval: score needs --dir DIR and --panorama FILE\n");
        return 2;
    }
    int32_t width = 0;
    if (!a.seamsWidth.empty()) {
        char* end = nullptr;
        const long w = strtol(a.seamsWidth.c_str(), &end, 10);
        // The whole text has to be a number: "512px" stops strtol at the p and is refused. A value
        // too large for long comes back as LONG_MAX and fails the upper bound, so the cast to
        // int32_t below cannot overflow.
        if (*end != '\0' || w < 16 || w > 100000) {
            fprintf(stderr, "zvt_eval: --seams-width '%s': expected pixels from 16\n", a.seamsWidth.c_str());
            return 2;
        }
        width = int32_t(w);
    }
    const Scores s = score_panorama(a.dir, a.panorama, a.name.empty() ? a.panorama : a.name, a.seams, width);
    fputs(markdown_row(s).c_str(), stdout);
    std::string error;
    if (!a.csv.empty() && !append_csv(a.csv, s, &error)) {
        fprintf(stderr, "zvt_eval: %s\n", error.c_str());
        return 1;
    }
    return s.ok ? 0 : 1;
}

// Sweep names and the host are checked before the first render, so a typing error costs no
// rendering time. After that a failed host or score still gets its row and the loop goes on, with
// exit code 1 at the end, while a failed render or table write stops the run at once.
int cmd_run(const Args& a) {
    const std::string out = a.out.empty() ? "zvt-eval-output" : a.out;
    std::vector<const SweepSpec*> sweeps;
    if (a.sweeps.empty()) {
        for (const SweepSpec& s : sweep_table())
            if (s.name != "tiny") sweeps.push_back(&s);
    } else {
        size_t pos = 0;
        // The <= lets the last name through: in "a,b" the names start at 0 and 2, and pos 4 ends
        // the loop. A trailing comma leaves an empty last name, which is refused as unknown.
        while (pos <= a.sweeps.size()) {
            size_t end = a.sweeps.find(',', pos);
            if (end == std::string::npos) end = a.sweeps.size();
            const std::string name = a.sweeps.substr(pos, end - pos);
            const SweepSpec* s = find_sweep(name);
            if (!s) {
                fprintf(stderr, "zvt_eval: unknown sweep '%s' (see --list)\n", name.c_str());
                return 2;
            }
            sweeps.push_back(s);
            pos = end + 1;
        }
    }
    const std::string host = a.host.empty() ? self_dir() + "/zvt_capture" : a.host;
    if (access(host.c_str(), X_OK) != 0) {
        fprintf(stderr, "zvt_eval: the capture host %s is not there (--host PATH)\n", host.c_str());
        return 1;
    }
    std::string error;
    const std::string csv = out + "/table.csv";
    std::string md = markdown_header();
    bool allOk = true;
    for (const SweepSpec* s : sweeps) {
        const std::string dir = out + "/" + s->name;
        printf("== %s: rendering\n", s->name.c_str());
        fflush(stdout);
        if (!render_sweep(*s, a.photo, dir, threads(), &error)) {
            fprintf(stderr, "zvt_eval: %s\n", error.c_str());
            return 1;
        }
        // append_csv only adds rows, so the table of an earlier run has to go before the first
        // row. This waits until the first sweep has rendered; if that render fails, the old table
        // stays.
        if (s == sweeps.front()) unlink(csv.c_str());
        // The host's angle is the whole panorama's: the turn plus one frame's view (a turn when closed).
        char angle[32];
        const double view = s->vertical ? 2 * std::atan(360.0 / 1234.685) * 180 / 3.14159265358979323846 : 54.8;
        // Examples: a 120 degree width sweep gives 174.8 and is passed as 175; the vertical half
        // turn adds a view of about 32.5 and is passed as 213.
        snprintf(angle, sizeof angle, "%.0f", s->closed ? 360.0 : s->spanDeg + view);
        std::vector<std::string> args = {host, "--input", dir + "/frames.y4m", "--gyro", dir + "/gyro.csv", "--fps",
                                         "30", "--mode", "one-side", "--angle", angle, "--out", dir + "/ours"};
        if (s->vertical) {
            args.push_back("--orientation");
            args.push_back("90");
        }
        // run_child opens the log inside this directory, so it has to exist before the host
        // starts. One left by an earlier run will do.
        mkdir((dir + "/ours").c_str(), 0777);
        double seconds = 0;
        const int rc = run_child(args, dir + "/ours/host.log", &seconds);
        printf("   host exit %d after %.1f s (log %s/ours/host.log)\n", rc, seconds, dir.c_str());
        Scores sc;
        if (rc == 0) {
            sc = score_panorama(dir, dir + "/ours/result.png", "ours", dir + "/ours_seams.png");
        } else {
            sc.label = "ours";
            sc.sweep = s->name;
            sc.note = "the host gave no panorama (exit " + std::to_string(rc) + ")";
        }
        // The host's word on the stitch, when it is not "ok" (a fall-back panorama still scores).
        if (FILE* lf = fopen((dir + "/ours/host.log").c_str(), "r")) {
            // rfind with position 0 tests only the start of the line. Each such line is joined to
            // the note with "; ", so a note already set by the score is kept.
            char line[512];
            while (fgets(line, sizeof line, lf)) {
                std::string l(line);
                while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
                if (l.rfind("stitch: ", 0) == 0 && l != "stitch: ok")
                    sc.note = sc.note.empty() ? "host " + l : sc.note + "; host " + l;
            }
            fclose(lf);
        }
        allOk = allOk && sc.ok;
        const std::string row = markdown_row(sc);
        fputs(row.c_str(), stdout);
        // The Markdown table is gathered in memory and written after the last sweep, while the CSV
        // grows row by row. A run that stops early therefore leaves its finished rows in table.csv
        // only.
        md += row;
        if (!append_csv(csv, sc, &error)) {
            fprintf(stderr, "zvt_eval: %s\n", error.c_str());
            return 1;
        }
    }
    FILE* f = fopen((out + "/table.md").c_str(), "w");
    if (!f || fputs(md.c_str(), f) < 0 || fclose(f) != 0) {
        fprintf(stderr, "zvt_eval: %s/table.md: cannot write\n", out.c_str());
        return 1;
    }
    printf("table: %s/table.md, %s\n", out.c_str(), csv.c_str());
    return allOk ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // These single words are answered before parse, and only when they stand alone; with anything
    // after them they are treated as a command and end in an error with exit code 2.
    if (argc == 2 && std::string(argv[1]) == "--list") {
        for (const SweepSpec& s : sweep_table()) printf("%-16s %s\n", s.name.c_str(), s.what.c_str());
        return 0;
    }
    if (argc == 2 && std::string(argv[1]) == "--table-header") {
        fputs(markdown_header().c_str(), stdout);
        return 0;
    }
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        fputs(usage(), stdout);
        return 0;
    }
    Args a;
    std::string error;
    if (!parse(argc, argv, &a, &error)) {
        fprintf(stderr, "zvt_eval: %s\n%s", error.c_str(), usage());
        return 2;
    }
    if (a.command == "render") return cmd_render(a);
    if (a.command == "score") return cmd_score(a);
    if (a.command == "run") return cmd_run(a);
    if (a.command == "truth") {
        if (a.dir.empty() || a.out.empty()) {
            fprintf(stderr, "zvt_eval: truth needs --dir DIR and --out FILE.png\n");
            return 2;
        }
        if (!write_truth_picture(a.dir, a.out, &error)) {
            fprintf(stderr, "zvt_eval: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    fprintf(stderr, "zvt_eval: unknown command '%s'\n%s", a.command.c_str(), usage());
    return 2;
}

/*
 * Turns the words of the command line into a CliOptions and holds the text that --help prints. The
 * first word picks the command; a single loop then takes the rest from left to right, storing
 * options and positional words as it meets them, and what the command still lacks is checked after
 * the loop. Parsing touches no device: a bad combination ends with false and a one-line reason,
 * which main prints before it returns its usage status. Writer addresses are checked here but kept
 * as text, and main splits them again with the same function when it looks the device up on the
 * bus.
 */
#include "app/cli/cli_options.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "setup/cd_setup.h"

// Adjacent literals join into one string, so each line carries its own newline. main prints it
// with fputs, so a percent sign here would need no doubling. Keep it in step with the options and
// allowed commands in Parse_Cli, as nothing ties the two together.
const char* const Cli_Usage =
    "usage: starloom-cli COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  devices                       list the devices on the SCSI bus (the virtual writer among them)\n"
    "  disc                          show the disc in the writer: sessions and tracks, space left,\n"
    "                                bar code, and the last session's primary volume descriptor; a\n"
    "                                session left open (a write cut short) is marked (incomplete)\n"
    "  fix [--writer A:T:L]          repair a disc whose last session was left open (no job writes\n"
    "                                to it before), as \"Fix CD\" of the CD Utilities does: fill the\n"
    "                                open track and fixate, so that a further session may follow\n"
    "  blank [--full] [--writer A:T:L]\n"
    "                                erase the CD-RW in an MMC writer: fast (the table of contents)\n"
    "                                or, with --full, every block; a CD-R is refused\n"
    "  add-session [OPTIONS] SOURCE=CDPATH ...\n"
    "                                add one session made of up to 30 path items\n"
    "      --work DIR                work directory (default ~/STARLOOM.WRK; it must not exist yet\n"
    "                                for --mode direct or image, and must exist for --mode existing)\n"
    "      --mode direct|image|existing\n"
    "                                write the image straight to the CD (default), build IMAGE.FIL\n"
    "                                in the work directory and write it, or write the IMAGE.FIL an\n"
    "                                earlier job left in the work directory\n"
    "      --writer A:T:L            the writer's adapter, SCSI id and LUN (default: the last CD\n"
    "                                writer on the bus)\n"
    "      --last-session            close the disc: no session may follow\n"
    "      --ignore-previous         do not carry the previous sessions' files into this session\n"
    "      --cleanup                 delete the work files and directory at the end\n"
    "      --plain-iso               ISO 9660 level 1 names only: no Rock Ridge, no Joliet\n"
    "      --long-names              Rock Ridge and Joliet beside the level 1 names (default: as\n"
    "                                the disc's last session has them; both on a blank disc)\n"
    "      --system-id T, --volume-id T (31 bytes at most)\n"
    "      --publisher-id T, --preparer-id T (127 bytes at most)\n"
    "                                the volume descriptor's identifiers (for a disc without a\n"
    "                                previous session, or with --ignore-previous)\n"
    "  verify [--work DIR] [--drive LETTER] [--writer A:T:L]\n"
    "                                compare every file the last add-session over DIR wrote with its\n"
    "                                source, read back through drive LETTER (default: the writer drive)\n"
    "  write-image FILE [--last-session] [--writer A:T:L]\n"
    "                                write an ISO 9660 image made by any tool for the disc's next\n"
    "                                writable address as a new session\n"
    "  ls [--session N] [--writer A:T:L] [CDPATH]\n"
    "                                list a directory of session N (default: the last) of the disc:\n"
    "                                per entry its long name, its level 1 name, size, mode and date;\n"
    "                                CDPATH (default: the root) in long or level 1 names, \"/\" or\n"
    "                                \"\\\" between them\n"
    "  extract [--session N] [--writer A:T:L] CDPATH DEST\n"
    "                                copy a file or a directory tree of session N (default: the last)\n"
    "                                into the directory DEST, with its long names, modes and times\n"
    "\n"
    "Options of every command:\n"
    "  --progress                    show the stage, blocks done, speed and time left as one line on\n"
    "                                standard error, rewritten as the job goes (the default when\n"
    "                                standard error is a terminal)\n"
    "  --quiet                       show no progress line\n"
    "\n"
    "The status report goes to standard output line by line as it grows; messages go to standard\n"
    "error, newest first. Exit status: 0 when the job succeeded, 1 when it failed, 2 for unusable\n"
    "arguments. Ctrl-C during a job asks it to stop (\"Cancel requested\"), as Terminate does.\n"
    "Settings are environment variables: STARLOOM_SG, STARLOOM_VIRTUAL, STARLOOM_VIRTUAL_DISC,\n"
    "STARLOOM_VIRTUAL_BLOCKS, STARLOOM_VIRTUAL_BARCODE, STARLOOM_VIRTUAL_SETTLE, STARLOOM_VIRTUAL_SPEED,\n"
    "STARLOOM_VIRTUAL_FAULTS, STARLOOM_PRINTER.\n";

// Splits at the first two colons and takes the remainder as the third part: "0:4:0" gives 0, 4 and
// 0. In "1:2:3:4" the third part is "3:4", whose colon fails the digit test. The outputs are
// written part by part, so after false some may already be changed and none should be used.
bool Parse_Writer_Address(const std::string& text, int& adapter, int& target, int& lun) {
  int* parts[3] = {&adapter, &target, &lun};
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t end = i < 2 ? text.find(':', at) : text.size();
    // Refuses a missing colon, an empty part ("1::0") and more than three digits. The length limit
    // keeps atoi at 999 or below, so it cannot overflow.
    if (end == std::string::npos || end == at || end - at > 3) return false;
    for (size_t k = at; k < end; ++k)
      if (!std::isdigit(static_cast<unsigned char>(text[k]))) return false;
    *parts[i] = std::atoi(text.substr(at, end - at).c_str());
    at = end + 1;
  }
  // Three digits still allow 256 to 999, which are refused here; a sign never passes the digit
  // test, so no lower bound is needed.
  return adapter <= 255 && target <= 255 && lun <= 255;
}

// Needs argc of at least 1, since argv[0] is skipped. Where it returns false, error is set and o
// may be partly filled, so the caller must drop it.
bool Parse_Cli(int argc, char** argv, CliOptions& o, std::string& error) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    error = "no command given";
    return false;
  }
  size_t i = 0;
  // Help as the first word wins at once: the words after it are not looked at and no command is
  // set.
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    o.help = true;
    return true;
  }
  o.command = args[i++];
  const bool known = o.command == "devices" || o.command == "disc" || o.command == "add-session" ||
                     o.command == "verify" || o.command == "write-image" || o.command == "fix" ||
                     o.command == "blank" || o.command == "ls" || o.command == "extract";
  // A new command needs more than an entry in this list: main sends a command without a branch of
  // its own on to the setup checks and the session job, the path that add-session and verify
  // share.
  if (!known) {
    error = "unknown command '" + o.command + "'";
    return false;
  }
  // Takes the next word as it stands and moves the loop's index past it, even when it starts with
  // a dash: "--volume-id -X" stores "-X".
  auto value = [&](const std::string& name, std::string& out) {
    if (i >= args.size()) {
      error = name + " needs a value";
      return false;
    }
    out = args[i++];
    return true;
  };
  // Called before value in the conditions below, so an option of the wrong command is reported as
  // such even when its value is missing too.
  auto allowed = [&](const std::string& name, std::initializer_list<const char*> commands) {
    for (const char* c : commands)
      if (o.command == c) return true;
    error = name + " does not go with " + o.command;
    return false;
  };
  // Set by a bare "--"; from then on the option branches are skipped, so a path that starts with a
  // dash can be given.
  bool options_done = false;
  // A flag rather than a test for an empty cd_path, because an empty CDPATH may be given: in
  // extract "" out the first word is the path and "out" must go to dest.
  bool cd_path_given = false;
  while (i < args.size()) {
    const std::string a = args[i++];
    std::string v;
    if (!options_done && a == "--") {
      options_done = true;
    } else if (!options_done && (a == "--help" || a == "-h")) {
      // Parsing goes on after this, so a later bad word is still an error; only the checks for
      // missing arguments after the loop are waived.
      o.help = true;
    } else if (!options_done && (a == "--progress" || a == "--quiet")) {
      o.progress = a == "--progress" ? 1 : 0;
    } else if (!options_done && a == "--work") {
      if (!allowed(a, {"add-session", "verify"}) || !value(a, v)) return false;
      o.work = v;
    } else if (!options_done && a == "--mode") {
      if (!allowed(a, {"add-session"}) || !value(a, v)) return false;
      if (v == "direct") o.mode = CDSetup_T::Mode_Direct;
      else if (v == "image") o.mode = CDSetup_T::Mode_New_Image;
      else if (v == "existing") o.mode = CDSetup_T::Mode_Existing_Image;
      else {
        error = "--mode takes direct, image or existing";
        return false;
      }
    } else if (!options_done && a == "--writer") {
      if (!allowed(a, {"add-session", "verify", "write-image", "disc", "fix", "blank", "ls", "extract"}) ||
          !value(a, v))
        return false;
      // The numbers are thrown away. The parse is made for its verdict, on which main relies when
      // it parses the stored text again without looking at the result.
      int x, y, z;
      if (!Parse_Writer_Address(v, x, y, z)) {
        error = "--writer takes ADAPTER:TARGET:LUN";
        return false;
      }
      o.writer = v;
    } else if (!options_done && a == "--last-session") {
      if (!allowed(a, {"add-session", "write-image"})) return false;
      o.last_session = true;
    } else if (!options_done && (a == "--plain-iso" || a == "--long-names")) {
      if (!allowed(a, {"add-session"})) return false;
      o.long_names = a == "--plain-iso" ? CDSetup_T::Names_Plain : CDSetup_T::Names_Long;
    } else if (!options_done && a == "--session") {
      if (!allowed(a, {"ls", "extract"}) || !value(a, v)) return false;
      // At most two digits caps the number at 99, and "07" counts as 7. "0" and "00" are refused
      // because 0 in o.session stands for the last session.
      const bool digits = !v.empty() && v.size() <= 2 &&
                          v.find_first_not_of("0123456789") == std::string::npos && std::atoi(v.c_str()) >= 1;
      if (!digits) {
        error = "--session takes a session number from 1 to 99";
        return false;
      }
      o.session = std::atoi(v.c_str());
    } else if (!options_done && a == "--full") {
      if (!allowed(a, {"blank"})) return false;
      o.full_blank = true;
    } else if (!options_done && a == "--ignore-previous") {
      if (!allowed(a, {"add-session"})) return false;
      o.ignore_previous = true;
    } else if (!options_done && a == "--cleanup") {
      if (!allowed(a, {"add-session", "verify"})) return false;
      o.cleanup = true;
    } else if (!options_done && (a == "--system-id" || a == "--volume-id" || a == "--publisher-id" ||
                                 a == "--preparer-id")) {
      // The conditional below yields one of the four optionals itself, not a copy, so the
      // assignment lands in o. An empty value still counts as given; length limits are left to the
      // setup step.
      if (!allowed(a, {"add-session"}) || !value(a, v)) return false;
      (a == "--system-id" ? o.system_id : a == "--volume-id" ? o.volume_id
                                        : a == "--publisher-id" ? o.publisher_id : o.preparer_id) = v;
    } else if (!options_done && a == "--drive") {
      if (!allowed(a, {"verify"}) || !value(a, v)) return false;
      if (v.size() != 1 || !std::isalpha(static_cast<unsigned char>(v[0]))) {
        error = "--drive takes one drive letter";
        return false;
      }
      // Upper case matters because main computes the drive number as the letter minus 'A': "d"
      // becomes 'D', which gives 3.
      o.drive = char(std::toupper(static_cast<unsigned char>(v[0])));
    } else if (!options_done && a.size() > 1 && a[0] == '-') {
      // A lone "-" is too short for this branch and is treated as a positional word.
      error = "unknown option '" + a + "'";
      return false;
    } else if (o.command == "add-session") {
      // The CD path follows the last "=", so a source path may hold "=" itself.
      const size_t eq = a.rfind('=');
      if (eq == std::string::npos) {
        error = "a path item is SOURCE=CDPATH: '" + a + "'";
        return false;
      }
      // "a=b=/docs" gives the source "a=b" and the CD path "/docs". Either side may be empty here;
      // main validates both texts later. The order given is kept, and main fills the item table in
      // that order.
      o.items.emplace_back(a.substr(0, eq), a.substr(eq + 1));
    } else if (o.command == "write-image" && o.image_file.empty()) {
      o.image_file = a;
    } else if ((o.command == "ls" || o.command == "extract") && !cd_path_given) {
      o.cd_path = a;
      cd_path_given = true;
    } else if (o.command == "extract" && o.dest.empty()) {
      o.dest = a;
    } else {
      // Reached by a positional word for a command that takes none, and by one too many for those
      // that do, such as a second path for ls.
      error = "unexpected argument '" + a + "'";
      return false;
    }
  }
  // add-session without path items is not refused here, since --mode existing accepts none.
  if (!o.help && o.command == "write-image" && o.image_file.empty()) {
    error = "write-image needs the image FILE";
    return false;
  }
  // Testing dest alone covers both words, because the first positional word of extract always goes
  // to cd_path.
  if (!o.help && o.command == "extract" && o.dest.empty()) {
    error = "extract needs CDPATH and DEST";
    return false;
  }
  return true;
}

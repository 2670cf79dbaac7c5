/*
 * Finds a command-line program, runs it as a child process and turns its output into dialog
 * progress and a ToolRun. While the child runs, its standard output is read line by line to drive
 * the dialog, whose answer in turn decides whether to stop it. Standard error is collected after
 * the child has ended, and ToolErrorLines can then reduce it to the messages meant for the user.
 */
#include "studio/tool_process.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QProcess>
#include <QStringList>

#include <filesystem>

#include "studio/export_progress.h"

namespace qvn::studio {

std::string FindStudioTool(const std::string& name, const std::string& build_folder) {
    const std::string here = QCoreApplication::applicationDirPath().toStdString();
    // The program's own folder is tried first, so an installed tool wins over one in the build
    // tree.
    for (const std::string& relative : {"/" + name, "/../" + build_folder + "/" + name}) {
        std::error_code error;
        const std::filesystem::path candidate = here + relative;
        if (std::filesystem::is_regular_file(candidate, error))
            return std::filesystem::weakly_canonical(candidate, error).string();
    }
    return {};
}

ToolRun RunToolWithProgress(QWidget* owner, const std::string& program,
                            const std::vector<std::string>& arguments, const std::string& title,
                            size_t total, const std::string& unit) {
    ToolRun run;
    QStringList list;
    for (const std::string& argument : arguments) list << QString::fromStdString(argument);
    QProcess process;
    process.setProgram(QString::fromStdString(program));
    process.setArguments(list);
    process.start();
    if (!process.waitForStarted()) {
        run.start_error = process.errorString().toStdString();
        return run;
    }
    run.started = true;
    {
        // Without a total, the bar just shows that it works until the program's first line.
        ExportProgress progress(owner, title, total, unit);
        // Holds output whose line is not complete yet: after "progress 3 9\nprog" has been read,
        // "prog" waits here for the rest.
        QByteArray pending;
        size_t shown = 0;
        while (!run.cancelled) {
            // Sampled before reading, so that a process which ends in between gets one more pass
            // and its last lines are not lost.
            const bool running = process.state() != QProcess::NotRunning;
            if (running) process.waitForReadyRead(50);
            pending += process.readAllStandardOutput();
            // Each step is shown in turn, so that Cancel stops at the step the user saw.
            for (qsizetype end = pending.indexOf('\n'); end >= 0 && !run.cancelled;
                 end = pending.indexOf('\n')) {
                const QList<QByteArray> words = pending.left(end).trimmed().split(' ');
                pending.remove(0, end + 1);
                if (words.size() != 3 || words[0] != "progress") continue;
                shown = words[1].toULongLong();
                if (total == 0) progress.SetTotal(words[2].toULongLong());
                run.cancelled = !progress.Step(shown);
            }
            // Repeated even when no line arrived, so that Cancel is noticed during a long step;
            // the wait above lasts at most 50 ms.
            if (!run.cancelled && !progress.Step(shown)) run.cancelled = true;
            if (!running) break;
        }
        if (run.cancelled && process.state() != QProcess::NotRunning) process.terminate();
        // Waits without a time limit, so the exit status and error output below are final and the
        // caller may touch the files the program wrote.
        process.waitForFinished(-1);
    }
    // A crash can leave any exit code, so the status is checked as well. A cancelled run may still
    // succeed if the program had already finished, so callers must look at cancelled too.
    run.succeeded = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    run.exit_code = process.exitCode();
    run.error_output = process.readAllStandardError().toStdString();
    return run;
}

std::string ToolErrorLines(const std::string& error_output, const std::string& replaced,
                           const std::string& replacement) {
    std::string errors;
    size_t begin = 0;
    while (begin < error_output.size()) {
        size_t end = error_output.find('\n', begin);
        if (end == std::string::npos) end = error_output.size();
        std::string line = error_output.substr(begin, end - begin);
        begin = end + 1;
        if (line.rfind("ERROR: ", 0) != 0) continue;
        line.erase(0, 7);
        // An empty search text would match at each position and the loop would not end. Searching
        // resumes behind the inserted text, so a replacement containing the searched text is not
        // replaced again.
        if (!replaced.empty())
            for (size_t at = line.find(replaced); at != std::string::npos;
                 at = line.find(replaced, at + replacement.size()))
                line.replace(at, replaced.size(), replacement);
        if (!errors.empty()) errors += "\n";
        errors += line;
    }
    return errors;
}

}  // namespace qvn::studio

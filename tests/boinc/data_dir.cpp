#include "tests/boinc/data_dir.h"

#include <sys/utsname.h>

#include <filesystem>

#include "tests/support/files.h"

namespace fs = std::filesystem;

std::string boinc_platform()
{
  struct utsname host;
  uname(&host);
  std::string machine = host.machine;
  if (machine == "x86_64")
    return "x86_64-pc-linux-gnu";
  if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86")
    return "i686-pc-linux-gnu";
  if (machine == "aarch64")
    return "aarch64-unknown-linux-gnu";
  return machine + "-pc-linux-gnu";
}

static std::string xml_escape(const std::string &text)
{
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

std::string boinc_executable_name(const boinc_job &job)
{
  return fs::path(job.program).filename().string() + "_boinc_" + boinc_platform();
}

// The data directory of the recipe: an account file, the project directory
// with the executable, the inputs and app_info.xml (anonymous platform), a
// hand-written client_state.xml with the workunit and its result ready to
// run, and the preference and configuration overrides.
void write_data_dir(const boinc_job &job, const std::string &data_dir)
{
  std::string project = data_dir + "/projects/" + boinc_project_dir_name;
  fs::create_directories(project);
  std::string exe = boinc_executable_name(job);
  std::vector<std::pair<std::string, std::string>> programs = job.app_files;
  if (job.app_info.empty())
    programs.push_back({job.program, exe});
  for (const auto &[source, name] : programs) {
    fs::copy_file(source, project + "/" + name);
    fs::permissions(project + "/" + name, fs::perms::owner_all | fs::perms::group_read |
                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  }
  for (const job_input &input : job.inputs)
    write_file(project + "/" + input.physical, input.content);

  write_file(data_dir + "/account_" + boinc_project_dir_name + ".xml",
             "<account>\n"
             "  <master_url>" + boinc_project_url + "</master_url>\n"
             "  <authenticator>no_server</authenticator>\n"
             "</account>\n");

  write_file(project + "/app_info.xml", !job.app_info.empty() ? job.app_info :
             "<app_info>\n"
             "  <app><name>kelvarin</name></app>\n"
             "  <file_info><name>" + exe + "</name><executable/></file_info>\n"
             "  <app_version>\n"
             "    <app_name>kelvarin</app_name>\n"
             "    <version_num>138</version_num>\n" +
             (job.avg_ncpus > 0 ? "    <avg_ncpus>" + std::to_string(job.avg_ncpus) + "</avg_ncpus>\n" : "") +
             (job.version_command_line.empty() ? ""
                                               : "    <cmdline>" + xml_escape(job.version_command_line) + "</cmdline>\n") +
             "    <file_ref><file_name>" + exe + "</file_name><main_program/></file_ref>\n"
             "  </app_version>\n"
             "</app_info>\n");

  // Inputs are present (status 1). Outputs carry an upload URL that goes
  // nowhere: with the network never allowed the finished result waits in
  // "uploading" and its files stay in the project directory. (A <url> in
  // place of <upload_url> makes the client take the file for a download and
  // delete it once the task is done.)
  std::string files, workunit_refs, result_refs;
  for (const job_input &input : job.inputs) {
    files += "<file>\n  <name>" + input.physical + "</name>\n  <status>1</status>\n</file>\n";
    workunit_refs += "  <file_ref><file_name>" + input.physical + "</file_name><open_name>" +
                     input.logical + "</open_name></file_ref>\n";
  }
  for (const job_output &output : job.outputs) {
    files += "<file>\n  <name>" + output.physical + "</name>\n"
             "  <max_nbytes>100000000</max_nbytes>\n"
             "  <upload_url>http://127.0.0.1:9/upload_handler</upload_url>\n</file>\n";
    result_refs += "  <file_ref><file_name>" + output.physical + "</file_name><open_name>" +
                   output.logical + "</open_name></file_ref>\n";
  }
  write_file(data_dir + "/client_state.xml",
             "<client_state>\n"
             "<project>\n"
             "  <master_url>" + boinc_project_url + "</master_url>\n"
             "  <project_name>kelvarin</project_name>\n"
             "  <dont_request_more_work/>\n"
             "</project>\n" +
             files +
             "<workunit>\n"
             "  <name>kelvarin_wu</name>\n"
             "  <app_name>kelvarin</app_name>\n"
             "  <version_num>138</version_num>\n"
             "  <command_line>" + xml_escape(job.command_line) + "</command_line>\n"
             "  <rsc_fpops_est>1e12</rsc_fpops_est>\n"
             "  <rsc_fpops_bound>1e16</rsc_fpops_bound>\n"
             "  <rsc_memory_bound>1e9</rsc_memory_bound>\n"
             "  <rsc_disk_bound>1e9</rsc_disk_bound>\n" +
             workunit_refs +
             "</workunit>\n"
             "<result>\n"
             "  <name>" + boinc_result_name + "</name>\n"
             "  <wu_name>kelvarin_wu</wu_name>\n"
             "  <platform>" + (job.platform.empty() ? boinc_platform() : job.platform) + "</platform>\n"
             "  <version_num>138</version_num>\n" +
             (job.plan_class.empty() ? "" : "  <plan_class>" + job.plan_class + "</plan_class>\n") +
             "  <state>2</state>\n"
             "  <report_deadline>4000000000</report_deadline>\n" +
             result_refs +
             "</result>\n"
             "<user_network_request>3</user_network_request>\n"
             "</client_state>\n");

  // disk_interval becomes the app's checkpoint period. The client must not
  // pause the job for the load of other tests or for a user at the keyboard,
  // and a suspended app is told to quit, unless the job asks to leave it in
  // memory.
  write_file(data_dir + "/global_prefs_override.xml",
             "<global_preferences>\n"
             "  <disk_interval>" + std::to_string(job.checkpoint_period) + "</disk_interval>\n"
             "  <suspend_cpu_usage>0</suspend_cpu_usage>\n"
             "  <run_if_user_active>1</run_if_user_active>\n"
             "  <leave_apps_in_memory>" + std::string(job.leave_in_memory ? "1" : "0") +
             "</leave_apps_in_memory>\n"
             "</global_preferences>\n");
  write_file(data_dir + "/cc_config.xml",
             "<cc_config>\n"
             "  <log_flags>\n"
             "    <task_debug>1</task_debug>\n"
             "    <checkpoint_debug>1</checkpoint_debug>\n"
             "  </log_flags>\n"
             "  <options>\n"
             "    <dont_contact_ref_site>1</dont_contact_ref_site>\n"
             "  </options>\n"
             "</cc_config>\n");
}


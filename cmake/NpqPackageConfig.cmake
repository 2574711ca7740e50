# Read by cpack before it packages (CPACK_PROJECT_CONFIG_FILE): refuses the sample deployment
# unless asked for, and marks a package that carries it. `cpack -D NPQ_PACKAGE_SAMPLE_DEPLOYMENT=ON`
# asks as the configure-time option does.
if(DEFINED NPQ_PACKAGE_SAMPLE_DEPLOYMENT)
  set(npq_sample_asked ${NPQ_PACKAGE_SAMPLE_DEPLOYMENT})
else()
  set(npq_sample_asked ${CPACK_NPQ_PACKAGE_SAMPLE_DEPLOYMENT})
endif()

if(CPACK_NPQ_DEPLOYMENT_IS_SAMPLE)
  if(NOT npq_sample_asked)
    message(FATAL_ERROR
      "npQuarvex: this build carries the sample deployment (${CPACK_NPQ_DEPLOYMENT_DIR}), whose roots' "
      "private keys are public and whose allow-list admits local files and local servers; it is not "
      "packaged. Configure with -DNPQ_DEPLOYMENT_DIR=<the bank's deployment folder> (see the README, "
      "\"Installing\"), or ask for a sample package with -DNPQ_PACKAGE_SAMPLE_DEPLOYMENT=ON or "
      "`cpack -D NPQ_PACKAGE_SAMPLE_DEPLOYMENT=ON`.")
  endif()
  set(CPACK_PACKAGE_NAME npquarvex-sample)
  set(CPACK_DEBIAN_PACKAGE_NAME npquarvex-sample)
  set(CPACK_DEBIAN_PACKAGE_CONFLICTS npquarvex)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_PACKAGE_DESCRIPTION_SUMMARY} (sample deployment)")
  string(APPEND CPACK_PACKAGE_DESCRIPTION
    "\n\nThis package carries the source tree's sample deployment: its trusted\n"
    "roots' private keys are public and its allow-list admits local files and\n"
    "any local server. It is for tests and demonstrations only; never install\n"
    "it on a machine that anyone uses.")
endif()

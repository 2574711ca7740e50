# Read by cpack before it packages (CPACK_PROJECT_CONFIG_FILE): refuses the sample deployment
# unless asked for. `cpack -D NPQ_PACKAGE_SAMPLE_DEPLOYMENT=ON` asks as the configure-time option
# does.
if(DEFINED NPQ_PACKAGE_SAMPLE_DEPLOYMENT)
  set(npq_sample_asked ${NPQ_PACKAGE_SAMPLE_DEPLOYMENT})
else()
  set(npq_sample_asked ${CPACK_NPQ_PACKAGE_SAMPLE_DEPLOYMENT})
endif()

if(CPACK_NPQ_DEPLOYMENT_IS_SAMPLE AND NOT npq_sample_asked)
  message(FATAL_ERROR
    "npQuarvex: this build carries the sample deployment (${CPACK_NPQ_DEPLOYMENT_DIR}), whose roots' "
    "private keys are public and whose allow-list admits local files and local servers; it is not "
    "packaged. Configure with -DNPQ_DEPLOYMENT_DIR=<the bank's deployment folder> (see the README, "
    "\"Installing\"), or ask for a sample package with -DNPQ_PACKAGE_SAMPLE_DEPLOYMENT=ON or "
    "`cpack -D NPQ_PACKAGE_SAMPLE_DEPLOYMENT=ON`.")
endif()

# STAND-IN targets of the Windows build for parts still being ported; each goes when its folder
# builds for Windows itself.
# - npq_trace: the facility's platform-neutral sources with a writer that drops every record
#   (trace/win_standin/); replaced by add_subdirectory(trace) once trace has its ETW writer.
npq_library(trace
  SOURCES
    ${PROJECT_SOURCE_DIR}/trace/trace_units.cpp
    ${PROJECT_SOURCE_DIR}/trace/trace_value.cpp
    ${PROJECT_SOURCE_DIR}/trace/trace_label.cpp
    ${PROJECT_SOURCE_DIR}/trace/trace_records.cpp
    ${PROJECT_SOURCE_DIR}/trace/win_standin/trace_standin.cpp
  DEPS npq_pal)

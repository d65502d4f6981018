# The start-up tests run the four deliverables as separate processes.
if(TARGET startup_test)
  add_dependencies(startup_test jdbcagent_mt jdbcagent jdbcagent_mt_hpi jdbcagent_hpi)
endif()
